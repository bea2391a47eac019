// The plate search of one photograph: which blobs are candidate finder patterns, which triples are laid
// out like a code, the crops and windows read, the choice between the triple and the window search, and
// QR plates printed on real portraits (turned, scaled, blurred, partly covered) read end to end.
#include "batch/plate_search.h"

#include "plate_scenes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <random>
#include <thread>

namespace kadrello::batch {
namespace {

using plates::PlateRead;

class CountingReader final : public plates::QrReader {
public:
    explicit CountingReader(std::vector<std::string> answer = {}) : answer_(std::move(answer)) {}
    std::vector<std::string> payloads(const cv::Mat&) const override {
        ++calls;
        return answer_;
    }
    mutable int calls = 0;

private:
    std::vector<std::string> answer_;
};

face::Uniform01 seeded(unsigned seed) {
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return std::uniform_real_distribution<double>(0, 1)(*engine); };
}

TEST(FinderPatternBoxes, SizeAspectAndExtentLimits) {
    const struct {
        double area;
        int w, h;
        bool kept;
    } cases[] = {
        {361, 19, 19, false}, {380, 19, 20, true},  {340, 20, 17, true},  {500, 20, 25, false},
        {560, 28, 20, false}, {280, 20, 20, false}, {281, 20, 20, true},  {2000, 50, 40, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeFinderPattern(c.area, c.w, c.h), c.kept) << c.w << "x" << c.h << " area " << c.area;
}

TEST(FinderPatternBoxes, CandidatesAreTheSquareBlobsOfTheThresholdedImage) {
    cv::Mat image(200, 300, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::rectangle(image, cv::Rect(10, 10, 30, 30), cv::Scalar(255, 255, 255), cv::FILLED);   // kept
    cv::rectangle(image, cv::Rect(60, 10, 60, 20), cv::Scalar(255, 255, 255), cv::FILLED);   // too wide
    cv::rectangle(image, cv::Rect(140, 10, 15, 15), cv::Scalar(255, 255, 255), cv::FILLED);  // too small
    cv::rectangle(image, cv::Rect(200, 100, 40, 40), cv::Scalar(150, 150, 150), cv::FILLED); // not above 150
    cv::circle(image, {100, 120}, 30, cv::Scalar(200, 200, 200), cv::FILLED);               // extent π/4
    const auto boxes = candidateBoxes(image);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0] | boxes[1], cv::Rect(10, 10, 30, 30) | cv::Rect(70, 90, 61, 61));
}

// p lower-left, q upper-right, r upper-left of an upright code 100 pixels across.
const cv::Rect kP(100, 200, 20, 20), kQ(200, 100, 20, 20), kR(100, 100, 20, 20);

TEST(FinderTriples, PairAndCornerLimits) {
    const struct {
        const char* what;
        cv::Rect p, q;
        bool pair;
    } pairs[] = {
        {"an upright code", kP, kQ, true},
        {"size ratio 0.9", {100, 200, 18, 18}, kQ, true},
        {"size ratio 1.1", {100, 200, 22, 22}, kQ, true},
        {"size ratio below 0.9", {100, 200, 17, 18}, kQ, false},
        {"apart exactly q's width plus height", {110, 142, 20, 20}, {134, 110, 20, 20}, false},
        {"apart a little more", {110, 142, 20, 20}, {135, 110, 20, 20}, true},
        {"q not right of p", kP, {100, 100, 20, 20}, false},
        {"q not above p", kP, {200, 200, 20, 20}, false},
    };
    for (const auto& c : pairs) EXPECT_EQ(isFinderPair(c.p, c.q), c.pair) << c.what;

    const struct {
        const char* what;
        cv::Rect r;
        bool corner;
    } corners[] = {
        {"an upright code", kR, true},
        {"r the size of q but not of p", {100, 100, 30, 30}, false},
        {"r right of the centre", {170, 100, 20, 20}, false},
        {"r too close to the centre", {130, 130, 20, 20}, false},
        {"r too far from the centre", {70, 70, 20, 20}, false},
        {"r off the corner (angle about 60 degrees)", {125, 70, 20, 20}, false},
    };
    for (const auto& c : corners) EXPECT_EQ(isFinderCorner(kP, kQ, c.r), c.corner) << c.what;
}

TEST(FinderTriples, CropReachesTwoPointTwoTimesTowardsEachPatternAndStopsAtTheBorder) {
    // Centres: p (110, 210), q (210, 110), r (110, 110); the code's centre (160, 160).
    // 50 × 2.2 is a little above 110 in binary, so the left and top edges truncate to 49.
    EXPECT_EQ(tripleCrop(kP, kQ, kR, {1000, 1000}), cv::Rect(cv::Point(49, 49), cv::Point(270, 270)));
    EXPECT_EQ(tripleCrop(kP, kQ, kR, {250, 240}), cv::Rect(cv::Point(49, 49), cv::Point(250, 240)));
    const cv::Rect p(10, 110, 20, 20), q(110, 10, 20, 20), r(10, 10, 20, 20);  // centre (70, 70)
    EXPECT_EQ(tripleCrop(p, q, r, {1000, 1000}), cv::Rect(cv::Point(0, 0), cv::Point(180, 180)));
}

TEST(SearchWindowsTest, RowsClimbFromTheBottomToAThirdOfTheHeight) {
    const struct {
        const char* what;
        cv::Size image;
        int checkW;
        int rows, columns;
        cv::Rect first, last;
    } cases[] = {
        {"a top edge exactly at a third", {2000, 3000}, 1000, 3, 3, {0, 2000, 1000, 1000}, {1000, 1000, 1000, 1000}},
        {"a top edge one pixel above", {2000, 3000}, 1001, 2, 2, {0, 1999, 1001, 1001}, {500, 1499, 1001, 1001}},
        {"landscape 4:3, half-width windows", {4000, 3000}, 2000, 1, 3, {0, 1000, 2000, 2000}, {2000, 1000, 2000, 2000}},
        {"wider landscape, half-width windows", {4100, 3000}, 2050, 0, 0, {}, {}},
        {"a tiny image", {3, 3}, 1, 0, 0, {}, {}},
    };
    for (const auto& c : cases) {
        const auto windows = searchWindows(c.image, c.checkW);
        ASSERT_EQ(windows.size(), static_cast<std::size_t>(c.rows * c.columns)) << c.what;
        if (windows.empty()) continue;
        EXPECT_EQ(windows.front(), c.first) << c.what;
        EXPECT_EQ(windows.back(), c.last) << c.what;
    }
}

// `count` white squares on black, `perRow` to a row: every square a candidate box; in one row, no two of
// them are a pair.
cv::Mat squares(int count, int perRow) {
    const int rows = (count + perRow - 1) / perRow;
    cv::Mat image(std::max(300, 28 * rows + 10), 28 * perRow + 10, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i < count; ++i)
        cv::rectangle(image, cv::Rect(10 + 28 * (i % perRow), 10 + 28 * (i / perRow), 20, 20), cv::Scalar(255, 255, 255),
                      cv::FILLED);
    return image;
}

TEST(PlateSearchOrder, TripleSearchUpToThirtyBoxesWindowsAbove) {
    const plates::PlateDetectors none;
    for (int count : {2, 30}) {
        CountingReader reader;
        const cv::Mat image = squares(count, count);
        ASSERT_EQ(candidateBoxes(image).size(), static_cast<std::size_t>(count));
        EXPECT_EQ(searchPlate(image, image, {reader, none, seeded(1)}), PlateRead{});
        EXPECT_EQ(reader.calls, 0) << count << " boxes: no triple, no window";
    }
    CountingReader reader;
    const cv::Mat image = squares(31, 6);
    EXPECT_EQ(searchPlate(image, image, {reader, none, seeded(1)}), PlateRead{});
    std::size_t windows = 0;
    for (int checkW : {image.cols / 2, image.cols / 3, image.cols / 4}) windows += searchWindows(image.size(), checkW).size();
    ASSERT_GT(windows, 0u);
    EXPECT_EQ(reader.calls, static_cast<int>(windows) * kReadPasses);
}

// Keeps a copy of every image it is given; reads nothing.
class RecordingReader final : public plates::QrReader {
public:
    std::vector<std::string> payloads(const cv::Mat& bgr) const override {
        images.push_back(bgr.clone());
        return {};
    }
    mutable std::vector<cv::Mat> images;
};

TEST(PlateSearchOrder, TheFirstWindowPassReadsTheWindowsAsTheyAreAndLaterPassesDistortThem) {
    const cv::Mat image = squares(31, 6);
    const std::vector<cv::Rect> windows = searchWindows(image.size(), image.cols / 2);
    ASSERT_GT(windows.size(), 1u);
    RecordingReader reader;
    const plates::PlateDetectors none;
    EXPECT_EQ(searchPlate(image, image, {reader, none, seeded(3)}), PlateRead{});
    ASSERT_GE(reader.images.size(), 2 * windows.size());
    const auto same = [](const cv::Mat& a, const cv::Mat& b) {
        return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
    };
    for (std::size_t n = 0; n < windows.size(); ++n)
        EXPECT_TRUE(same(reader.images[n], image(windows[n]))) << "pass 0, window " << n;
    for (std::size_t n = 0; n < windows.size(); ++n)
        EXPECT_FALSE(same(reader.images[windows.size() + n], image(windows[n]))) << "pass 1, window " << n;
}

TEST(PlateSearchOrder, TheFirstReadCropEndsTheSearchElseEveryCropIsRetried) {
    const cv::Mat code = plates::test::qrCode(plates::test::platePayload("x"), 8);
    cv::Mat image(600, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    code.copyTo(image(cv::Rect(150, 150, code.cols, code.rows)));
    const auto boxes = candidateBoxes(image);
    ASSERT_LE(boxes.size(), KOUHO_MAX);
    const plates::PlateDetectors none;
    CountingReader reads({"T"});
    EXPECT_EQ(searchPlate(image, image, {reads, none, seeded(2)}), (PlateRead{true, "1"}));
    EXPECT_EQ(reads.calls, 1);

    CountingReader foreign({"no plate here"});  // a code that is no plate counts as no code
    EXPECT_EQ(tripleSearch(image, boxes, {foreign, none, seeded(2)}), PlateRead{});
    ASSERT_GT(foreign.calls, 0);
    EXPECT_EQ(foreign.calls % (1 + kReadPasses), 0) << "each crop once plainly and once per pass";
}

// A search of a picture by name, for the tests that run each search alike.
struct NamedSearch {
    const char* search;
    std::function<void(const PlateSearchTools&)> run;
};

// One code on white: its three finder patterns make one triple.
cv::Mat oneCodeImage() {
    const cv::Mat code = plates::test::qrCode(plates::test::platePayload("x"), 8);
    cv::Mat codeImage(600, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    code.copyTo(codeImage(cv::Rect(150, 150, code.cols, code.rows)));
    return codeImage;
}

// The window search over 31 boxes and the triple search over `codeImage`.
std::vector<NamedSearch> cropAndWindowSearches(const cv::Mat& codeImage) {
    return {
        {"windows", [](const PlateSearchTools& tools) { windowSearch(squares(31, 6), tools); }},
        {"triples", [codeImage](const PlateSearchTools& tools) { tripleSearch(codeImage, candidateBoxes(codeImage), tools); }},
    };
}

// A cancel is seen before every read of a search: the window search, the triple search's distorted
// rounds and the detector fallback's tries each end at the read after the cancel, not at the end of the
// photograph (which takes up to minutes on a busy photograph without a plate).
TEST(PlateSearchCancel, EverySearchSeesACancelBeforeItsNextRead) {
    struct Cancelled {};
    const cv::Mat codeImage = oneCodeImage();
    const plates::PlateDetectors none;
    std::vector<NamedSearch> searches = cropAndWindowSearches(codeImage);
    searches.push_back({"detector fallback", [&](const PlateSearchTools& tools) {
                            plates::readPanel(codeImage, tools.reader, tools.uniform, tools.betweenReads);
                        }});
    for (const auto& search : searches) {
        CountingReader reader;
        int checks = 0;
        const PlateSearchTools tools{reader, none, seeded(3), [&] {
                                         if (++checks == 4) throw Cancelled{};
                                     }};
        kadrello::test::StdoutCapture quiet;
        EXPECT_THROW(search.run(tools), Cancelled) << search.search;
        quiet.finish();
        EXPECT_EQ(reader.calls, 3) << search.search;
    }
}

// A distortion of a window or crop takes as long as its read: a cancel is checked before each one too,
// not only before the read that follows it. The log holds 'c' for a check, 'u' for a random draw of a
// distortion and 'r' for a read.
TEST(PlateSearchCancel, ACancelIsCheckedBeforeEveryDistortedCopy) {
    struct LoggingReader final : plates::QrReader {
        explicit LoggingReader(std::string& log) : log(log) {}
        std::vector<std::string> payloads(const cv::Mat&) const override {
            log += 'r';
            return {};
        }
        std::string& log;
    };
    const plates::PlateDetectors none;
    for (const auto& search : cropAndWindowSearches(oneCodeImage())) {
        std::string log;
        const LoggingReader reader(log);
        const face::Uniform01 draws = seeded(4);
        search.run({reader, none, [&] {
                        log += 'u';
                        return draws();
                    },
                    [&] { log += 'c'; }});
        ASSERT_NE(log.find('u'), std::string::npos) << search.search;
        for (std::size_t i = 0; i < log.size(); ++i)
            if (log[i] == 'u' && (i == 0 || log[i - 1] != 'u'))
                ASSERT_TRUE(i > 0 && log[i - 1] == 'c') << search.search << " at " << i << ": " << log.substr(0, i + 1);
    }
}

struct PrintedPlate {
    const char* what;
    const char* portrait;
    std::string text;
    int modulePx;
    double degrees;
    cv::Point2d centre;  // in fractions of the photograph
    int level = 1;
    std::function<void(cv::Mat&, cv::Rect code)> spoil = nullptr;
};

TEST(PlateSearchOnPortraits, PrintedPlatesAreReadAndForeignCodesAreNot) {
    if (!plates::test::portrait("astronaut", 64)) GTEST_SKIP() << "python3-skimage is not installed";
    const plates::ZxingQrReader reader;
    const plates::PlateDetectors none;
    const auto blur = [](cv::Mat& photo, cv::Rect) { cv::GaussianBlur(photo, photo, {0, 0}, 1.6); };
    const auto cover = [](cv::Mat& photo, cv::Rect code) {
        // A finger across the lower middle of the code, clear of the three finder patterns.
        cv::rectangle(photo, cv::Rect(code.x + code.width * 2 / 5, code.y + code.height * 11 / 20, code.width / 5,
                                      code.height / 4), cv::Scalar(90, 120, 170), cv::FILLED);
    };
    const PrintedPlate cases[] = {
        {"upright on the chest", "astronaut", "山田 太郎", 6, 0, {0.5, 0.8}},
        {"turned by 6 degrees", "astronaut", "佐藤花子", 6, 6, {0.55, 0.75}},
        {"turned by -8 degrees on a snapshot", "2009_004587", "3年B組 15番", 6, -8, {0.3, 0.75}},
        {"small: 3 pixels per module", "2008_001322", "田中", 3, 0, {0.5, 0.85}},
        {"large: 14 pixels per module", "astronaut", "Lee 007", 14, 0, {0.5, 0.7}},
        {"blurred", "astronaut", "鈴木一郎", 7, 5, {0.45, 0.78}, 1, blur},
        {"partly covered", "astronaut", "高橋 健", 7, 0, {0.5, 0.78}, 3, cover},
        {"a code that is no plate", "astronaut", "", 6, 0, {0.5, 0.8}},
    };
    for (const auto& c : cases) {
        auto photo = plates::test::portrait(c.portrait, 1200);
        if (!photo) continue;
        const std::string payload = c.text.empty() ? "https://example.com/plates?id=1" : plates::test::platePayload(c.text);
        const cv::Mat code = plates::test::qrCode(payload, c.modulePx, c.level);
        const cv::Mat card = plates::test::plateCard(code, 3 * c.modulePx);
        const cv::Point2d centre(c.centre.x * photo->cols, c.centre.y * photo->rows);
        cv::Mat full = plates::test::layCard(*photo, card, centre, c.degrees);
        const cv::Rect codeRect(cv::Point(centre) - cv::Point(code.cols / 2, code.rows / 2), code.size());
        if (c.spoil) c.spoil(full, codeRect);
        const PlateRead read = searchPlate(full, plates::test::workingImage(full), {reader, none, seeded(5)});
        EXPECT_EQ(read, (PlateRead{!c.text.empty(), c.text})) << c.what;
    }
}

TEST(PlateSearchOnPortraits, APlateTurnedFortyFiveDegreesIsLeftToTheDetectorFallback) {
    const auto photo = plates::test::portrait("astronaut", 1200);
    if (!photo) GTEST_SKIP() << "python3-skimage is not installed";
    const cv::Mat card = plates::test::plateCard(plates::test::qrCode(plates::test::platePayload("伊藤"), 5), 20);
    const cv::Mat full = plates::test::layCard(*photo, card, {600, 900}, 45);
    const plates::ZxingQrReader reader;
    // The finder patterns turned by 45 degrees fill too little of their boxes to be candidates.
    const plates::PlateDetectors none;
    const plates::PlateDetectors trained{
        std::make_shared<face::DlibFileDetector>(plates::test::sceneDetectors().plate, 0), nullptr, nullptr};
    kadrello::test::StdoutCapture quiet;
    const PlateRead withoutDetectors = searchPlate(full, plates::test::workingImage(full), {reader, none, seeded(6)});
    const PlateRead withDetectors = searchPlate(full, plates::test::workingImage(full), {reader, trained, seeded(6)});
    quiet.finish();
    EXPECT_EQ(withoutDetectors, PlateRead{});
    EXPECT_EQ(withDetectors, (PlateRead{true, "伊藤"}));
}

TEST(PlateSearchOnPortraits, SearchesOnSeveralThreadsShareTheReaderAndTheDetectors) {
    const auto photo = plates::test::portrait("2009_004587", 900);
    if (!photo) GTEST_SKIP() << "the dlib example faces are not installed";
    const plates::ZxingQrReader reader;
    const plates::PlateDetectors trained{
        std::make_shared<face::DlibFileDetector>(plates::test::sceneDetectors().plate, 0), nullptr, nullptr};
    std::vector<cv::Mat> photos;
    for (int i = 0; i < 8; ++i) {
        const cv::Mat card = plates::test::plateCard(plates::test::qrCode(plates::test::platePayload("No." + std::to_string(i)), 5), 20);
        photos.push_back(plates::test::layCard(*photo, card, {450, 900}, i % 2 == 0 ? 0 : 45));  // every other for the fallback
    }
    std::vector<PlateRead> reads(photos.size());
    kadrello::test::StdoutCapture quiet;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < photos.size(); ++i)
        threads.emplace_back([&, i] { reads[i] = searchPlate(photos[i], photos[i], {reader, trained, face::processUniform}); });
    for (auto& thread : threads) thread.join();
    quiet.finish();
    for (std::size_t i = 0; i < photos.size(); ++i) EXPECT_EQ(reads[i], (PlateRead{true, "No." + std::to_string(i)})) << i;
}

}  // namespace
}  // namespace kadrello::batch
