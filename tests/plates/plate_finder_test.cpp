// The plate and paper finder: the detector files, the tilts and the preference among the detectors,
// where the crop lies in the full-resolution photograph, the read tries, and the whole fallback with
// tiny trained detectors on real portraits.
#include "plates/plate_finder.h"

#include "face/dlib_models.h"
#include "plate_scenes.h"
#include "render/rotation.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <functional>

namespace kadrello::plates {
namespace {

using kadrello::test::StdoutCapture;
using kadrello::test::TempDir;

// A detector that answers from a script; counts its calls and keeps the size of the images it saw.
class ScriptedDetector final : public face::FeatureDetector {
public:
    explicit ScriptedDetector(std::function<std::vector<dlib::rectangle>(const cv::Mat&, int call)> answer)
        : answer_(std::move(answer)) {}
    // The script gets the number of calls made before this one, so the first is call 0, and
    // afterwards `calls` holds the total. The counter is mutable because the interface makes
    // detect const.
    std::vector<dlib::rectangle> detect(const cv::Mat& image) const override { return answer_(image, calls++); }
    mutable int calls = 0;

private:
    std::function<std::vector<dlib::rectangle>(const cv::Mat&, int)> answer_;
};

// A detector that answers with `box` on one call and with nothing on the rest. Calls count from 0,
// so a `call` of -1 never matches. The box and the number are captured by value, since the
// detector outlives this function.
std::shared_ptr<ScriptedDetector> findsAt(int call, dlib::rectangle box) {
    return std::make_shared<ScriptedDetector>([=](const cv::Mat&, int n) {
        return n == call ? std::vector<dlib::rectangle>{box} : std::vector<dlib::rectangle>{};
    });
}

// A reader that answers from a script and keeps the sizes of the images it was given.
class ScriptedReader final : public QrReader {
public:
    explicit ScriptedReader(std::function<std::vector<std::string>(int call)> answer) : answer_(std::move(answer)) {}
    std::vector<std::string> payloads(const cv::Mat& bgr) const override {
        // The size is recorded before the script is asked, so size() - 1 is the index of the
        // current call, starting at 0.
        sizes.push_back(bgr.size());
        return answer_(static_cast<int>(sizes.size()) - 1);
    }
    mutable std::vector<cv::Size> sizes;

private:
    std::function<std::vector<std::string>(int)> answer_;
};

// Both forms of file must load: the plate detector as the trainer saves it and the paper detector
// as bare dlib data. A file that is absent leaves its pointer null, and a folder that does not
// exist gives no detectors at all, without an error. A file that is there but unreadable throws,
// even beside two good ones.
TEST(PlateDetectorFiles, LoadWhatIsThereAndRefuseBrokenFiles) {
    TempDir models;
    face::saveTrainerDetector(test::sceneDetectors().plate, 0, models / kPlateDetectorFile);
    {
        // The block closes the stream, so that the whole file is on disk before the detectors are
        // loaded.
        std::ofstream plain(models / kPaperDetectorFile, std::ios::binary);
        dlib::serialize(test::sceneDetectors().paper, plain);  // without the trainer's trailer
    }
    const PlateDetectors loaded = loadPlateDetectors(models.path());
    EXPECT_TRUE(loaded.plate && loaded.paper);
    EXPECT_FALSE(loaded.paperA5);
    EXPECT_FALSE(loadPlateDetectors(models / "nothing").any());

    kadrello::test::writeFile(models / kPaperA5DetectorFile, "not a detector");
    EXPECT_THROW(loadPlateDetectors(models.path()), face::ModelLoadError);
}

TEST(PlateDetectorFiles, TheApplicationSaysOnceWhichFilesAreMissing) {
    // One capture spans both calls, so the single line expected below also shows that the second
    // call printed nothing.
    StdoutCapture capture;
    const auto first = applicationPlateDetectors();
    const auto second = applicationPlateDetectors();
    const std::string log = capture.finish();
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->any());  // the source tree ships none of them
    EXPECT_EQ(log,
              "PLATE DETECTOR FILES MISSING: plate_obj.dat paper.dat paper_a5.dat; name plates are read from "
              "their QR finder patterns only\n");
}

TEST(PanelFinder, StopsAtTheFirstTiltWithAFindAndPrefersPaperThenA5) {
    const cv::Mat working(300, 400, CV_8UC3, cv::Scalar(200, 200, 200));
    const dlib::rectangle plateBox(10, 10, 50, 50), paperBox(100, 100, 150, 170), a5Box(200, 20, 260, 60);
    struct Case {
        const char* what;
        int plateCall, paperCall, a5Call;  // the tilt index at which each finds its box, -1 never
        int tiltIndex;
        dlib::rectangle chosen;
    };
    // A detector is asked once per tilt, so its call number is also the tilt's index. In the last
    // case the plate is found on call 4 and the search ends there; the paper detector, which would
    // answer on call 5, is never asked again.
    const Case cases[] = {
        {"plate alone at 0", 0, -1, -1, 0, plateBox},
        {"plate alone at -10", 1, -1, -1, 1, plateBox},
        {"plate and paper together", 2, 2, -1, 2, paperBox},
        {"plate and A5 together", 3, -1, 3, 3, a5Box},
        {"all three together", 8, 8, 8, 8, paperBox},
        {"an earlier plate wins over a later paper", 4, 5, -1, 4, plateBox},
    };
    for (const auto& c : cases) {
        // The detectors are made anew for each case because their call counts must start at 0.
        PlateDetectors detectors{findsAt(c.plateCall, plateBox), findsAt(c.paperCall, paperBox), findsAt(c.a5Call, a5Box)};
        const auto find = findPanel(working, detectors);
        ASSERT_TRUE(find) << c.what;
        EXPECT_EQ(find->tilt, kFinderTilts[c.tiltIndex]) << c.what;
        // viewBox lies in the turned view, as the detector gave it, so it can be compared with the
        // scripted box directly; `box` is the one placed in the unturned image.
        EXPECT_EQ(find->viewBox, c.chosen) << c.what;
        // All three counts must be equal: at the tilt with the find every detector is still asked,
        // even when the plate detector already has a box, because paper and A5 take preference
        // over it. A find at index 2 means three calls each.
        for (const auto& detector : {detectors.plate, detectors.paper, detectors.paperA5})
            EXPECT_EQ(static_cast<const ScriptedDetector&>(*detector).calls, c.tiltIndex + 1) << c.what;
    }
    // A null detector is passed over, and one that finds nothing is asked at each of the nine
    // tilts before the finder gives up.
    PlateDetectors never{findsAt(-1, plateBox), nullptr, nullptr};
    EXPECT_FALSE(findPanel(working, never));
    EXPECT_EQ(static_cast<const ScriptedDetector&>(*never.plate).calls, 9);
}

TEST(PanelFinder, EachTiltTurnsTheUnturnedImageInTheirFixedOrder) {
    // A dark bar left of the centre, so that every tilt gives a view of its own; the detector keeps each
    // view it is shown and finds nothing, so all nine tilts are tried.
    cv::Mat working(120, 160, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(working, cv::Rect(30, 20, 12, 80), cv::Scalar(0, 0, 0), cv::FILLED);
    std::vector<cv::Mat> views;
    const PlateDetectors detectors{std::make_shared<ScriptedDetector>([&](const cv::Mat& rgb, int) {
                                       // A cv::Mat copy shares its pixels, so the view is cloned
                                       // to keep it as it was during the call.
                                       views.push_back(rgb.clone());
                                       return std::vector<dlib::rectangle>{};
                                   }),
                                   nullptr, nullptr};
    EXPECT_FALSE(findPanel(working, detectors));
    // The angles are written out here instead of being taken from kFinderTilts, so that a change
    // to that table's values or order fails this test.
    const double expected[] = {0, -10, 10, -20, 20, -30, 30, -45, 45};
    // This has to stop the test on a mismatch, since the loop below indexes `expected` by the
    // number of views.
    ASSERT_EQ(views.size(), std::size(expected));
    for (std::size_t n = 0; n < views.size(); ++n) {
        cv::Mat turned = expected[n] == 0 ? working : render::rotateImg(working, expected[n]);
        cv::cvtColor(turned, turned, cv::COLOR_BGR2RGB);
        // A norm of 0 asks for identical pixels. A view made by turning the previous view further
        // would have been resampled twice and would not match.
        EXPECT_EQ(cv::norm(views[n], turned, cv::NORM_INF), 0) << "view " << n << " should be turned by " << expected[n];
    }
    // The find reports the tilt of the view it was made on.
    for (std::size_t n = 0; n < std::size(expected); ++n) {
        const PlateDetectors findsOnce{findsAt(static_cast<int>(n), dlib::rectangle(10, 10, 50, 50)), nullptr, nullptr};
        const auto find = findPanel(working, findsOnce);
        ASSERT_TRUE(find) << n;
        EXPECT_EQ(find->tilt, expected[n]) << n;
    }
}

TEST(PanelFinder, AFindOnATurnedViewIsPlacedWhereTheObjectLiesInThePhotograph) {
    // A dark square off the centre; the detector finds it only in the view turned by 30 degrees and
    // answers with the bounding box of the dark pixels of that view.
    cv::Mat working(600, 800, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Rect square(560, 380, 80, 80);
    cv::rectangle(working, square, cv::Scalar(0, 0, 0), cv::FILLED);
    auto darkBox = [](const cv::Mat& rgb, int call) {
        // Calls 0 to 6 see 0, -10, 10, -20, 20, -30 and 30 degrees. Changing the order of the
        // tilts means changing this number.
        if (call != 6) return std::vector<dlib::rectangle>{};  // the tilt of 30 degrees
        cv::Mat grey, dark;
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        // Everything darker than the threshold counts as the object, so the corners that the turn
        // adds to the view must be light; dark ones would stretch the box over the whole view and
        // break the area limit below.
        cv::threshold(grey, dark, 128, 255, cv::THRESH_BINARY_INV);
        const cv::Rect b = cv::boundingRect(dark);
        // dlib's right and bottom edges belong to the rectangle, while OpenCV's x + width lies one
        // past it, hence the - 1.
        return std::vector<dlib::rectangle>{dlib::rectangle(b.x, b.y, b.x + b.width - 1, b.y + b.height - 1)};
    };
    const PlateDetectors detectors{std::make_shared<ScriptedDetector>(darkBox), nullptr, nullptr};
    const auto find = findPanel(working, detectors);
    ASSERT_TRUE(find);
    EXPECT_EQ(find->tilt, 30);
    const dlib::drectangle target(square.x, square.y, square.x + square.width - 1, square.y + square.height - 1);
    // The target is shrunk by 2 pixels at each edge to allow for the smoothing and rounding of the
    // turn.
    EXPECT_TRUE(find->box.contains(dlib::shrink_rect(target, 2))) << find->box;
    // The upright box around a square turned by 30 degrees has sides 0.866 + 0.5 = 1.366 times as
    // long. Turning that box back and boxing it again gives 1.366² = 1.866 times the side, or
    // about 3.48 times the area; 3.6 leaves a small margin.
    EXPECT_LT(find->box.area(), 3.6 * target.area()) << find->box;  // (cos 30° + sin 30°)² of the square
    // The crop of the photograph therefore holds the square although the view moved it elsewhere.
    const cv::Rect crop = panelCrop(find->box, working.size(), working.size());
    // The intersection equals the square only if the crop holds all of it.
    EXPECT_EQ(crop & square, square);
}

TEST(PanelFinder, CropIsTheMappedBoxEnlargedAndClipped) {
    struct Case {
        const char* what;
        dlib::drectangle box;
        cv::Size working, full;
        cv::Rect crop;
    };
    // The box is scaled to the full picture, widened by a quarter of its width and height on every
    // side, and only then clipped. In the third case x from -20 to 40 doubles to -40 to 80, the
    // quarter of 120 is 30, and -70 to 110 is cut to 0 to 110. Clipping first would end at 100.
    const Case cases[] = {
        {"a box inside", {100, 200, 300, 260}, {1000, 750}, {4000, 3000}, cv::Rect(cv::Point(200, 740), cv::Point(1400, 1100))},
        {"the same size", {100, 200, 300, 260}, {1000, 750}, {1000, 750}, cv::Rect(cv::Point(50, 185), cv::Point(350, 275))},
        {"over the left and top edges", {-20, -10, 40, 30}, {400, 300}, {800, 600}, cv::Rect(cv::Point(0, 0), cv::Point(110, 80))},
        {"over the right and bottom edges", {350, 250, 420, 310}, {400, 300}, {800, 600}, cv::Rect(cv::Point(665, 470), cv::Point(800, 600))},
        {"wholly outside", {500, 20, 600, 60}, {400, 300}, {800, 600}, cv::Rect()},
    };
    for (const auto& c : cases) EXPECT_EQ(panelCrop(c.box, c.working, c.full), c.crop) << c.what;
}

TEST(PanelReader, TriesUpToFiftyTimesAndDistortsEveryTryAfterTheFirst) {
    const cv::Mat crop(200, 100, CV_8UC3, cv::Scalar(255, 255, 255));
    std::vector<double> draws;
    auto uniform = [&draws] {
        // Each distorted try draws twice, the stretch first and the turn second, so even draws
        // answer 0.0 and odd ones 0.5. A further draw per try would shift the pairs.
        draws.push_back(draws.size() % 2 == 0 ? 0.0 : 0.5);  // stretch 0.9, turn 0
        return draws.back();
    };
    {
        StdoutCapture capture;
        ScriptedReader reader([](int) { return std::vector<std::string>{"T"}; });
        EXPECT_EQ(readPanel(crop, reader, uniform), (PlateRead{true, "1"}));
        EXPECT_EQ(capture.finish(), "TRY SEC  0\n");
        // A read on the first try must use no random numbers; the count of 98 below also relies on
        // `draws` being empty here.
        EXPECT_TRUE(draws.empty());
    }
    StdoutCapture capture;
    // The first call returns a payload that does not count as a plate's, so it must not end the
    // tries: the reader is still asked all 50 times.
    ScriptedReader reader([](int call) { return call == 0 ? std::vector<std::string>{"Q"} : std::vector<std::string>{}; });
    EXPECT_EQ(readPanel(crop, reader, uniform), PlateRead{});
    std::string expected;
    for (int n = 0; n < 50; ++n) expected += "TRY SEC  " + std::to_string(n) + "\n";
    EXPECT_EQ(capture.finish(), expected);
    ASSERT_EQ(reader.sizes.size(), 50u);
    EXPECT_EQ(reader.sizes[0], cv::Size(100, 200));
    EXPECT_EQ(reader.sizes[1], cv::Size(100, 180));  // stretched vertically only
    // Two draws for each of the 49 tries after the first.
    EXPECT_EQ(draws.size(), 98u);
}

TEST(PanelFallback, TrainedDetectorsFindAPlateOrAPaperSheetOnAPortrait) {
    const auto photo = test::portrait("astronaut", 1200);
    if (!photo) GTEST_SKIP() << "python3-skimage is not installed";
    const auto& trained = test::sceneDetectors();
    const PlateDetectors detectors{std::make_shared<face::DlibFileDetector>(trained.plate, 0),
                                   std::make_shared<face::DlibFileDetector>(trained.paper, 0), nullptr};
    const ZxingQrReader reader;
    // The seed is fixed so that runs repeat. The cases share the generator, so the number of tries
    // one case takes changes the distortions the next one gets.
    std::mt19937 random(3);
    auto uniform = [&random] { return std::uniform_real_distribution<double>(0, 1)(random); };
    struct Case {
        const char* what;
        cv::Mat object;
        double degrees;
        std::string text;
    };
    const Case cases[] = {
        {"an upright plate", test::plateCard(test::qrCode(test::platePayload("山田太郎"), 5), 20), 0, "山田太郎"},
        {"a plate turned by 20 degrees", test::plateCard(test::qrCode(test::platePayload("佐藤 花子"), 5), 20), 20, "佐藤 花子"},
        {"a paper sheet", test::paperSheet(test::qrCode(test::platePayload("B-0042"), 5), 300), 0, "B-0042"},
    };
    for (const auto& c : cases) {
        const cv::Mat full = test::layCard(*photo, c.object, {850, 850}, c.degrees, 1.0);
        StdoutCapture quiet;
        // The detectors search the working image, while the code is read from the crop of `full`.
        const PlateRead read = get_img_by_find_panel(test::workingImage(full, 400), full, detectors, reader, uniform);
        // The capture ends before the check, so that a failure message from gtest is not swallowed
        // with the lines of the tries.
        quiet.finish();
        EXPECT_EQ(read, (PlateRead{true, c.text})) << c.what;
    }
    const cv::Mat empty = test::workingImage(*photo, 400);
    StdoutCapture quiet;
    // The bare portrait must give an unread result, whether the detectors find nothing or a wrong
    // find yields no code in any try.
    EXPECT_EQ(get_img_by_find_panel(empty, *photo, detectors, reader, uniform), PlateRead{});
}

}  // namespace
}  // namespace kadrello::plates
