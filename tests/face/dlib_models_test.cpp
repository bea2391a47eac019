// The dlib code paths with tiny models trained on drawn portraits: detector files in the trainer's
// format, the four-corner frame predictor, and a turned portrait through the whole loader.
#include "face/dlib_models.h"
#include "face/hog_avx2.h"
#include "face/image_ops.h"
#include "face/photo_loader.h"
#include "face/support/fakes.h"
#include "face/support/synthetic_faces.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include <sys/stat.h>

namespace kadrello::face {
namespace {

using kadrello::test::TempDir;

double centreDistance(const dlib::rectangle& a, const dlib::rectangle& b) {
    return std::hypot((a.left() + a.right() - b.left() - b.right()) / 2.0, (a.top() + a.bottom() - b.top() - b.bottom()) / 2.0);
}

// Both AVX2 builds of the detection (dlib's templates, and our feature pyramid with tiled filtering)
// must find exactly what the portable build finds, to the last bit of every confidence, on faces of
// many sizes, at the edge, turned and tilted, and on images without a face.
TEST(DlibFaceDetectors, Avx2BuildsFindExactlyWhatThePortableBuildFinds) {
    if (!hog_avx2::available()) GTEST_SKIP() << "the processor has no AVX2";
    const std::filesystem::path portraits[] = {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                                               "/usr/share/doc/libdlib19.1/examples/faces/2008_002506.jpg",
                                               "/usr/share/doc/libdlib19.1/examples/faces/bald_guys.jpg"};
    const DlibFaceDetectors portable({dlib::get_frontal_face_detector()}, HogBuild::portable);
    cv::Mat noise(480, 357, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    std::vector<cv::Mat> images = {cv::Mat(300, 200, CV_8UC3, cv::Scalar(30, 200, 90)), noise};
    for (const auto& file : portraits) {
        const cv::Mat photo = cv::imread(file.string());
        if (photo.empty()) continue;
        for (double scale : {0.6, 1.0, 1.7}) {
            cv::Mat scaled;
            cv::resize(photo, scaled, cv::Size(), scale, scale, cv::INTER_AREA);
            images.push_back(bgrToRgb(scaled));
        }
        images.push_back(turnQuarter(photo, 1));
        images.push_back(photo(cv::Rect(photo.cols / 3, 0, photo.cols - photo.cols / 3, photo.rows / 2)).clone());
        cv::Mat tilted;
        cv::warpAffine(photo, tilted, cv::getRotationMatrix2D(cv::Point2f(photo.cols / 2.0f, photo.rows / 2.0f), 12, 1.0),
                       photo.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        images.push_back(tilted);
    }
    for (HogBuild build : {HogBuild::dlibAvx2, HogBuild::tiled}) {
        SCOPED_TRACE(build == HogBuild::tiled ? "tiled" : "dlib for AVX2");
        const DlibFaceDetectors fast({dlib::get_frontal_face_detector()}, build);
        int faces = 0;
        for (const cv::Mat& image : images) {
            const auto want = portable.run(image);
            const auto got = fast.run(image);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].rect, want[i].rect);
                EXPECT_EQ(got[i].confidence, want[i].confidence);  // bit for bit
            }
            faces += static_cast<int>(want.size());
        }
        EXPECT_GT(faces, 30);  // the comparison saw real detections
    }
}

TEST(DlibDetectorFile, TrainerFormatWithAndWithoutTrailerAndWithUpsampling) {
    const auto& models = test::tinyModels();
    TempDir dir;
    saveTrainerDetector(models.mouth, 0, dir / "kuchi.dat");
    {
        std::ofstream raw(dir / "raw.dat", std::ios::binary);
        dlib::serialize(models.mouth, raw);
    }
    saveTrainerDetector(models.mouth, 1, dir / "up.dat");

    const test::Cartoon portrait = test::drawCartoon({520, 560}, 250, 260, 190);
    const cv::Mat rgb = bgrToRgb(portrait.bgr);
    for (const char* name : {"kuchi.dat", "raw.dat"}) {
        const auto detector = DlibFileDetector::load(dir / name);
        EXPECT_EQ(detector->upsampling(), 0u);
        const auto found = detector->detect(rgb);
        ASSERT_FALSE(found.empty()) << name;
        EXPECT_LT(centreDistance(found.front(), portrait.mouth), 10) << name;
    }
    // A portrait half the size has a mouth smaller than the detector's window: found only when upsampled.
    const test::Cartoon small = test::drawCartoon({260, 280}, 125, 130, 110);
    const auto up = DlibFileDetector::load(dir / "up.dat");
    EXPECT_EQ(up->upsampling(), 1u);
    const auto found = up->detect(bgrToRgb(small.bgr));
    ASSERT_FALSE(found.empty());
    EXPECT_LT(centreDistance(found.front(), small.mouth), 6);
    EXPECT_TRUE(DlibFileDetector::load(dir / "kuchi.dat")->detect(bgrToRgb(small.bgr)).empty());
}

TEST(DlibDetectorFile, UnreadableFilesFailToLoad) {
    TempDir dir;
    kadrello::test::writeFile(dir / "junk.dat", "not a detector");
    {
        std::ofstream wrongVersion(dir / "v2.dat", std::ios::binary);
        dlib::serialize(test::tinyModels().mouth, wrongVersion);
        dlib::serialize(int{2}, wrongVersion);
        dlib::serialize(0u, wrongVersion);
    }
    for (const char* name : {"junk.dat", "v2.dat", "missing.dat"})
        EXPECT_THROW(DlibFileDetector::load(dir / name), ModelLoadError) << name;
    EXPECT_THROW(DlibFramePredictor::load(dir / "junk.dat"), ModelLoadError);
    EXPECT_THROW(DlibFramePredictor(dlib::shape_predictor()), ModelLoadError);  // not four corners
}

// A detector of 32 × 32 windows whose filters each weigh every feature alike: {weight, threshold}. A
// window of a flat picture has no HOG features, so it scores 0 whatever the weight: a filter of weight
// −1 and threshold −0.5 fires on every flat window (confidence 0.5) and on none with texture, and one of
// a small positive weight and threshold fires on the textured ones only, a little surer where there is
// more texture.
HogDetector uniformFilters(const std::vector<std::pair<double, double>>& filters, const dlib::test_box_overlap& overlap,
                           unsigned long pyramidLevels = 1000) {
    HogDetector::image_scanner_type scanner;
    scanner.set_detection_window_size(32, 32);
    scanner.set_max_pyramid_levels(pyramidLevels);
    const long dimensions = scanner.get_num_dimensions();
    std::vector<dlib::matrix<double, 0, 1>> weights;
    for (const auto& [weight, threshold] : filters) {
        dlib::matrix<double, 0, 1> w = dlib::ones_matrix<double>(dimensions + 1, 1) * weight;
        w(dimensions) = threshold;
        weights.push_back(w);
    }
    return HogDetector(scanner, overlap, weights);
}

constexpr std::pair<double, double> kFiresOnFlat{-1, -0.5}, kFiresOnTexture{1e-4, 1e-6};

// A flat picture of two windows one cell apart, whose boxes overlap by 17/33 of their union: a test of
// half the union keeps the first of them.
TEST(DlibDetectorFile, OfTwoOverlappingBoxesTheOverlapFilterKeepsOne) {
    const cv::Mat white(24, 32, CV_8UC3, cv::Scalar::all(255));
    const auto candidates = DlibFileDetector(uniformFilters({kFiresOnFlat}, dlib::test_box_overlap(1, 1), 1), 0).detect(white);
    ASSERT_EQ(candidates.size(), 2u);
    const auto found = DlibFileDetector(uniformFilters({kFiresOnFlat}, dlib::test_box_overlap(0.5, 1), 1), 0).detect(white);
    EXPECT_EQ(found, std::vector<dlib::rectangle>{candidates.front()});
}

struct CappedCase {
    const char* what;
    std::vector<std::pair<double, double>> filters;
};

// A detection of more boxes than its cap keeps the surest, by their score less their filter's
// threshold, across its filters; dlib's own detection with a test that suppresses none gives every
// box and its confidence. The picture is white on its left quarter and noise elsewhere: some hundreds
// of flat windows and thousands with texture.
TEST(DlibDetectorFile, ADetectionBeyondTheCapKeepsItsSurestBoxes) {
    cv::Mat picture(240, 320, CV_8UC3);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    picture.colRange(0, 80).setTo(cv::Scalar::all(255));
    const std::vector<CappedCase> cases = {
        // Every window fires, the flat ones surest.
        {"one filter", {{-1e-4, -0.5}}},
        // The flat windows score 0 and the textured ones more, but the flat ones' filter has the lower
        // threshold: they are the surer.
        {"two filters of different thresholds", {kFiresOnFlat, kFiresOnTexture}},
    };
    for (const CappedCase& c : cases) {
        const HogDetector detector = uniformFilters(c.filters, dlib::test_box_overlap(1, 1));
        std::vector<dlib::rect_detection> every;
        dlib::evaluate_detectors(std::vector<HogDetector>{detector}, dlib::cv_image<dlib::rgb_pixel>(picture), every);
        ASSERT_GT(every.size(), kMaxBoxesPerDetection) << c.what;
        std::stable_sort(every.begin(), every.end(), [](const auto& a, const auto& b) {
            return a.detection_confidence > b.detection_confidence;
        });
        const double lastKept = every[kMaxBoxesPerDetection - 1].detection_confidence;
        const auto found = DlibFileDetector(detector, 0).detect(picture);
        EXPECT_EQ(found.size(), kMaxBoxesPerDetection) << c.what;
        int surer = 0, missing = 0;
        for (const auto& box : every) {
            if (box.detection_confidence <= lastKept) break;
            ++surer;
            missing += std::find(found.begin(), found.end(), box.rect) == found.end();
        }
        EXPECT_GT(surer, 100) << c.what;
        EXPECT_EQ(missing, 0) << c.what << ": of " << surer << " boxes surer than the last one kept";
    }
}

// Every dlib file a studio brings meets its trial before dlib reads it in the program: sound files
// whose trial refuses them (here a stand-in trial program that crashes or whose load fails) never load.
TEST(DlibModelGate, DetectorsAndPredictorsAreRefusedWhenTheirTrialRefusesThem) {
    TempDir dir;
    saveTrainerDetector(test::tinyModels().mouth, 0, dir / "kuchi.dat");
    {
        std::ofstream out(dir / "waku.dat", std::ios::binary);
        dlib::serialize(test::tinyModels().frame, out);
    }
    ASSERT_NO_THROW(DlibFileDetector::load(dir / "kuchi.dat"));
    ASSERT_NO_THROW(DlibFramePredictor::load(dir / "waku.dat"));
    struct Case {
        const char* trial;
        ml::ModelFault fault;
    };
    for (const Case& c : {Case{"kill -SEGV $$", ml::ModelFault::crashed},
                          Case{"echo 'load-error too-large it is too large'; exit 10", ml::ModelFault::tooLarge}}) {
        // A stand-in of its own: verdicts are remembered per content, role and trial program.
        const std::filesystem::path stub = dir / ("refusing-trial-" + ml::faultWord(c.fault));
        kadrello::test::writeFile(stub, std::string("#!/bin/sh\n") + c.trial + "\n");
        ::chmod(stub.c_str(), 0755);
        const ml::TrialProgramStandIn standIn(stub);
        const auto refusalOf = [&](const std::function<void()>& load) -> std::optional<ml::TrialRefusalReason> {
            try {
                load();
            } catch (const ml::RefusedInTrial<ModelLoadError>& e) {
                EXPECT_TRUE(e.refusedFile() == "kuchi.dat" || e.refusedFile() == "waku.dat") << e.refusedFile();
                return e.reason();
            }
            return std::nullopt;
        };
        const auto detector = refusalOf([&] { DlibFileDetector::load(dir / "kuchi.dat"); });
        const auto predictor = refusalOf([&] { DlibFramePredictor::load(dir / "waku.dat"); });
        ASSERT_TRUE(detector && predictor) << c.trial;
        EXPECT_EQ(detector->fault, c.fault) << c.trial;
        EXPECT_EQ(predictor->fault, c.fault) << c.trial;
    }
}

TEST(DlibFramePredictorTest, PlacesTheFourCornersInFrameOrder) {
    TempDir dir;
    {
        std::ofstream out(dir / "waku.dat", std::ios::binary);
        dlib::serialize(test::tinyModels().frame, out);
    }
    const auto predictor = DlibFramePredictor::load(dir / "waku.dat");
    const test::Cartoon portrait = test::drawCartoon({520, 560}, 265, 245, 195);
    const FrameCorners got = predictor->predict(bgrToRgb(portrait.bgr), portrait.face);
    const FrameCorners& want = portrait.frame;
    const double tolerance = 0.03 * (want.leftBottom.y() - want.leftTop.y());
    for (const auto& [g, w] : {std::pair{got.leftTop, want.leftTop}, std::pair{got.rightTop, want.rightTop},
                               std::pair{got.rightBottom, want.rightBottom}, std::pair{got.leftBottom, want.leftBottom}}) {
        EXPECT_NEAR(g.x(), w.x(), tolerance);
        EXPECT_NEAR(g.y(), w.y(), tolerance);
    }
}

// A counting wrapper, to see how many trials the orientation search needed.
class Counting final : public FaceDetectorList {
public:
    explicit Counting(std::shared_ptr<const FaceDetectorList> inner) : inner_(std::move(inner)) {}
    std::vector<Detection> run(const cv::Mat& image) const override {
        ++calls;
        return inner_->run(image);
    }
    mutable std::atomic<int> calls{0};

private:
    std::shared_ptr<const FaceDetectorList> inner_;
};

TEST(TinyModelsThroughTheLoader, TurnedPortraitIsConfirmedByFeatureOrderAndFramed) {
    const auto& models = test::tinyModels();
    TempDir resources, photos;
    saveTrainerDetector(models.eyes, 0, resources / kEyeDetectorFile);
    saveTrainerDetector(models.mouth, 0, resources / kMouthDetectorFile);
    {
        std::ofstream out(resources / kFramePredictorFile, std::ios::binary);
        dlib::serialize(models.frame, out);
    }
    const test::Cartoon portrait = test::drawCartoon({520, 560}, 260, 255, 190);
    cv::imwrite((photos / "p.png").string(), turnQuarter(portrait.bgr, 1));

    auto counting = std::make_shared<Counting>(std::make_shared<DlibFaceDetectors>(std::vector<HogDetector>{models.face}));
    ModelFactories factories = resourceModelFactories(resources.path(), nullptr, nullptr);
    factories.detectors = [counting] { return counting; };
    FaceFinder finder(factories, photoFileReader());
    LoaderOptions options;
    auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
    (*folders)["L"] = FolderEntry{photos.path().string(), {"p.png"}, 0};
    options.folders = folders;
    options.currentDir = "L";

    const LoadedPhoto loaded = loadTrimingOrgImg(finder, options, "p.png");
    ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(finder.faceSearch().cachedRecord(loaded.path)->rGet, 3);
    EXPECT_FALSE(finder.models().hana());  // no nose file and no landmarks: finds nothing
    // Turn 0 misses four times; turn 1 is confirmed by eyes above mouth on its first hit.
    EXPECT_LE(counting->calls.load(), 4 + 1 + 30 + 12);

    const CuttingInfo want = placementFromCorners(portrait.frame);
    const CuttingInfo& got = *loaded.cuttingInfo;
    const double frameH = 800.0 / want.zoom;
    EXPECT_NEAR(got.centerX, want.centerX, 0.04 * frameH);
    EXPECT_NEAR(got.centerY, want.centerY, 0.04 * frameH);
    EXPECT_NEAR(got.zoom, want.zoom, 0.05 * want.zoom);
    EXPECT_NEAR(got.deg, 0.0, 2.0);
}

}  // namespace
}  // namespace kadrello::face
