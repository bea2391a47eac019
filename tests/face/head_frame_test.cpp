// The brightness-variant loop of the head frame with a scripted predictor, and its per-path cache.
#include "core/errors.h"
#include "face/head_frame.h"
#include "face/standins.h"
#include "face/support/fakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace kadrello::face {
namespace {

// An upright frame in crop pixels whose corners' mean x lies `offset` right of x = `middle`.
FrameCorners frameAt(double middle, double offset, long topY = 50) {
    const long l = std::lround(middle + offset) - 100, r = std::lround(middle + offset) + 100;
    return {{l, topY}, {r, topY}, {r, topY + 267}, {l, topY + 267}};
}

FrameCorners shifted(FrameCorners c, long dx, long dy) {
    const dlib::point d(dx, dy);
    return {c.leftTop + d, c.rightTop + d, c.rightBottom + d, c.leftBottom + d};
}

class HeadFrameTest : public ::testing::Test {
protected:
    HeadFrameTest() : models_(factories()), frames_(models_, test::scriptedUniform({})) {}

    ModelFactories factories() {
        ModelFactories f;
        f.detectors = [this] { return detectors_; };
        f.segmenter = [] { return std::make_shared<KeepBackground>(); };
        return f;
    }

    // Runs one computation with a predictor that answers variant i with script[i].
    CuttingInfo run(std::vector<FrameCorners> script, dlib::rectangle rect = {250, 300, 350, 400}) {
        predictor_ = std::make_unique<test::FunctionPredictor>([this, script](const cv::Mat&, const dlib::rectangle&) {
            return script.at(predictor_->boxes.size() - 1);
        });
        return frames_.detectLandmark(input_, rect, *predictor_, "/p/x.jpg");
    }

    int variantsRun() const { return static_cast<int>(predictor_->boxes.size()); }

    cv::Mat input_{800, 600, CV_8UC3, cv::Scalar::all(120)};
    std::shared_ptr<test::FunctionDetectors> detectors_ =
        std::make_shared<test::FunctionDetectors>([](const cv::Mat&) { return std::vector<Detection>{}; });
    FaceModels models_;
    HeadFrameSearch frames_;
    std::unique_ptr<test::FunctionPredictor> predictor_;
};

// With the face box (250, 300, 350, 400) the crop is 348 wide and starts at (126, 165).
constexpr double kMiddle = 174;
const dlib::point kStart(126, 165);

TEST_F(HeadFrameTest, CentredUnchangedImageEndsTheLoop) {
    const FrameCorners good = frameAt(kMiddle, 3);
    const CuttingInfo info = run({good});
    EXPECT_EQ(variantsRun(), 1);
    const CuttingInfo want = placementFromCorners(shifted(good, kStart.x(), kStart.y()));
    EXPECT_EQ(info.centerX, want.centerX);
    EXPECT_EQ(info.centerY, want.centerY);
    EXPECT_DOUBLE_EQ(info.zoom, want.zoom);
}

TEST_F(HeadFrameTest, OnlyTheFourthVariantGoodRunsAllSixAndUsesItAlone) {
    const FrameCorners off = frameAt(kMiddle, 40), good = frameAt(kMiddle, 0, 70);
    const CuttingInfo info = run({off, off, off, good, off, off});
    EXPECT_EQ(variantsRun(), 6);
    EXPECT_EQ(info.centerY, placementFromCorners(shifted(good, kStart.x(), kStart.y())).centerY);
}

TEST_F(HeadFrameTest, TwoGoodVariantsAreAveragedHalvesToEven) {
    // Left-top x in image pixels 100 and 101 (sum 201 → 100), then 101 and 102 (sum 203 → 102); the
    // right-top corner keeps each frame centred.
    auto withLeftTop = [](long imageX) {
        FrameCorners c = frameAt(kMiddle, 0);
        const long cropX = imageX - kStart.x();
        c.rightTop.x() += c.leftTop.x() - cropX;
        c.leftTop.x() = cropX;
        return c;
    };
    const FrameCorners off = frameAt(kMiddle, 60);
    for (const auto& [a, b, want] : {std::tuple{100L, 101L, 100L}, std::tuple{101L, 102L, 102L}}) {
        frames_.clearCache();
        const CuttingInfo info = run({off, withLeftTop(a), withLeftTop(b), off});
        EXPECT_EQ(variantsRun(), 3);
        FrameCorners mean = shifted(withLeftTop(a), kStart.x(), kStart.y());
        const FrameCorners second = shifted(withLeftTop(b), kStart.x(), kStart.y());
        mean.rightTop.x() = std::lround(std::nearbyint((mean.rightTop.x() + second.rightTop.x()) / 2.0));
        mean.leftTop.x() = want;
        EXPECT_DOUBLE_EQ(info.deg, placementFromCorners(mean).deg) << a << "+" << b;
    }
}

TEST_F(HeadFrameTest, NoGoodVariantTakesTheLeastOffCentreEarliestOnATie) {
    const std::vector<FrameCorners> script{frameAt(kMiddle, 40),     frameAt(kMiddle, 20, 60),
                                           frameAt(kMiddle, -20, 90), frameAt(kMiddle, 30),
                                           frameAt(kMiddle, 50),      frameAt(kMiddle, 20, 120)};
    const CuttingInfo info = run(script);
    EXPECT_EQ(variantsRun(), 6);
    EXPECT_EQ(info.centerY, placementFromCorners(shifted(script[1], kStart.x(), kStart.y())).centerY);
}

TEST_F(HeadFrameTest, VariantsBrightenThePixelsInTheTableShuffled) {
    std::vector<int> seen;
    test::FunctionPredictor reading([&](const cv::Mat& rgb, const dlib::rectangle& box) {
        seen.push_back(rgb.at<cv::Vec3b>(box.top(), box.left())[0]);
        return frameAt(kMiddle, 40);  // never good: every variant runs
    });
    frames_.detectLandmark(input_, dlib::rectangle(250, 300, 350, 400), reading, "/p/v.jpg");
    // The grey 120 unchanged, then alpha × 120 + beta saturated, in the order a shuffle drawing 0.5 each
    // time leaves (1, 50), (1.2, 50), (1.4, 70), (1.4, 100), (1.6, 50) in.
    EXPECT_EQ(seen, (std::vector<int>{120, 170, 255, 194, 242, 238}));
}

TEST_F(HeadFrameTest, OffCentreOfExactlyOneTwentiethIsNotGood) {
    // A face 115 wide gives a crop 400 wide: a frame 20 pixels off its middle is exactly 0.05 off.
    const dlib::rectangle rect(250, 300, 365, 415);
    const std::vector<FrameCorners> script(6, frameAt(200, 20));
    run(script, rect);
    EXPECT_EQ(variantsRun(), 6);
}

TEST_F(HeadFrameTest, PredictorGetsTheDetectedBoxElseTheFaceBoxInCropPixels) {
    run({frameAt(kMiddle, 0)});
    EXPECT_EQ(predictor_->boxes.at(0), dlib::rectangle(250 - 126, 300 - 165, 350 - 126, 400 - 165));

    frames_.clearCache();
    const dlib::rectangle found(120, 150, 230, 260);
    detectors_ = std::make_shared<test::FunctionDetectors>(
        [found](const cv::Mat&) { return std::vector<Detection>{{found, 1.0}}; });
    FaceModels models(factories());
    HeadFrameSearch frames(models, test::scriptedUniform({}));
    test::FunctionPredictor predictor([](const cv::Mat&, const dlib::rectangle&) { return frameAt(kMiddle, 0); });
    frames.detectLandmark(input_, dlib::rectangle(250, 300, 350, 400), predictor, "/p/y.jpg");
    EXPECT_EQ(predictor.boxes.at(0), found);
}

TEST_F(HeadFrameTest, FaceBoxFoundOnThisImageSparesOnlyTheUnchangedCropsDetection) {
    // The detectors find the face box on every image, as they did in the face search.
    const dlib::rectangle rect(250, 300, 350, 400);
    detectors_ = std::make_shared<test::FunctionDetectors>(
        [rect](const cv::Mat&) { return std::vector<Detection>{{rect, 1.0}}; });
    const std::vector<FrameCorners> script = {frameAt(kMiddle, 30), frameAt(kMiddle, 2), frameAt(kMiddle, 4)};
    CuttingInfo placements[2];
    int detections[2];
    for (bool found : {false, true}) {
        FaceModels models(factories());
        HeadFrameSearch frames(models, test::scriptedUniform({}));
        std::size_t asked = 0;
        test::FunctionPredictor predictor([&](const cv::Mat&, const dlib::rectangle&) { return script.at(asked++); });
        placements[found] = frames.detectLandmark(input_, rect, predictor, "/p/z.jpg", std::nullopt,
                                                   found ? FaceBoxOrigin::FoundOnThisImage : FaceBoxOrigin::Given);
        detections[found] = detectors_->calls();
        EXPECT_EQ(asked, 3u);
    }
    // Three variants, each with a crop detection and a detection on the segmented crop; then one fewer.
    EXPECT_EQ(detections[0], 6);
    EXPECT_EQ(detections[1] - detections[0], 5);
    EXPECT_EQ(placements[1].centerX, placements[0].centerX);
    EXPECT_EQ(placements[1].centerY, placements[0].centerY);
    EXPECT_EQ(placements[1].zoom, placements[0].zoom);
}

TEST_F(HeadFrameTest, WithoutAFaceBoxTheFrameIsTheImageAndTheCacheRescales) {
    test::FunctionPredictor unused([](const cv::Mat&, const dlib::rectangle&) -> FrameCorners {
        ADD_FAILURE() << "no prediction without a face box";
        return {};
    });
    const cv::Mat small(1000, 750, CV_8UC3), large(2000, 1500, CV_8UC3);
    const CuttingInfo first = frames_.detectLandmark(small, std::nullopt, unused, "/p/n.jpg");
    EXPECT_EQ(first.centerX, 375);
    EXPECT_EQ(first.centerY, 500);
    EXPECT_EQ(first.deg, 0.0);
    EXPECT_DOUBLE_EQ(first.zoom, 5.333333333333333);
    const CuttingInfo second = frames_.detectLandmark(large, dlib::rectangle(1, 1, 50, 50), unused, "/p/n.jpg");
    EXPECT_EQ(second.centerX, 750);
    EXPECT_EQ(second.centerY, 1000);
    EXPECT_DOUBLE_EQ(second.zoom, 2.6666666666666665);
    EXPECT_EQ(frames_.cachedRecord("/p/n.jpg")->ow, 750);
}

TEST_F(HeadFrameTest, CachedPathWithoutAFaceBoxKeepsTheCachedTilt) {
    const FrameCorners turned{{120, 40}, {320, 60}, {300, 327}, {100, 307}};
    const CuttingInfo first = run({turned, turned, turned, turned, turned, turned});
    ASSERT_NE(first.deg, 0.0);
    test::FunctionPredictor unused([](const cv::Mat&, const dlib::rectangle&) { return FrameCorners{}; });
    EXPECT_EQ(frames_.detectLandmark(input_, std::nullopt, unused, "/p/x.jpg").deg, first.deg);
}

TEST_F(HeadFrameTest, ImageWithoutThreeChannelsIsRefused) {
    test::FunctionPredictor unused([](const cv::Mat&, const dlib::rectangle&) { return FrameCorners{}; });
    EXPECT_THROW(frames_.detectLandmark(cv::Mat(10, 10, CV_8UC1), std::nullopt, unused, "/p/g.jpg"), ValueError);
}

// The photograph is 600 × 800 and the crop starts at (126, 165): a corner may lie 600 pixels left or
// right of it and 800 above or below, no further, and the frame's centre must lie on it.
struct FrameFit {
    const char* name;
    FrameCorners corners;  // in crop pixels
    bool fits;
};

void PrintTo(const FrameFit& c, std::ostream* out) { *out << c.name; }

FrameCorners withCorner(FrameCorners c, dlib::point FrameCorners::*corner, dlib::point photoPixel) {
    c.*corner = photoPixel - kStart;
    return c;
}

// `c` turned by `degrees` about its centre (clockwise on screen), corners rounded to pixels.
FrameCorners turned(const FrameCorners& c, double degrees) {
    const double cx = (c.leftTop.x() + c.rightBottom.x()) / 2.0, cy = (c.leftTop.y() + c.rightBottom.y()) / 2.0;
    const double a = degrees * std::numbers::pi / 180.0;
    const auto turn = [&](const dlib::point& p) {
        const double x = p.x() - cx, y = p.y() - cy;
        return dlib::point(std::lround(cx + x * std::cos(a) - y * std::sin(a)),
                           std::lround(cy + x * std::sin(a) + y * std::cos(a)));
    };
    return {turn(c.leftTop), turn(c.rightTop), turn(c.rightBottom), turn(c.leftBottom)};
}

// An upright frame `width` × `height` centred on the crop's middle.
FrameCorners frameOfSize(long width, long height) {
    const long l = std::lround(kMiddle) - width / 2, t = 183 - height / 2;
    return {{l, t}, {l + width, t}, {l + width, t + height}, {l, t + height}};
}

class HeadFrameFit : public HeadFrameTest, public ::testing::WithParamInterface<FrameFit> {};

TEST_P(HeadFrameFit, AFrameBeyondTheMarginIsNoFaceAndNothingIsCached) {
    const std::vector<FrameCorners> script(6, GetParam().corners);
    if (GetParam().fits) {
        EXPECT_NO_THROW(run(script));
        return;
    }
    EXPECT_THROW(run(script), NoHeadFrame);
    EXPECT_EQ(variantsRun(), 6);
    EXPECT_FALSE(frames_.cachedRecord("/p/x.jpg"));
}

constexpr long kFar = std::numeric_limits<long>::max();
const FrameCorners kCentred = frameAt(kMiddle, 0);

INSTANTIATE_TEST_SUITE_P(
    Corners, HeadFrameFit,
    ::testing::Values(
        FrameFit{"on_the_face", kCentred, true},
        FrameFit{"right_bottom_at_the_margin", withCorner(kCentred, &FrameCorners::rightBottom, {1200, 1600}), true},
        FrameFit{"left_top_at_the_margin", withCorner(kCentred, &FrameCorners::leftTop, {-600, -800}), true},
        FrameFit{"right_top_a_pixel_right_of_it", withCorner(kCentred, &FrameCorners::rightTop, {1201, 100}), false},
        FrameFit{"left_bottom_a_pixel_below_it", withCorner(kCentred, &FrameCorners::leftBottom, {100, 1601}), false},
        FrameFit{"left_top_a_pixel_above_it", withCorner(kCentred, &FrameCorners::leftTop, {100, -801}), false},
        FrameFit{"left_bottom_a_pixel_left_of_it", withCorner(kCentred, &FrameCorners::leftBottom, {-601, 500}), false},
        // Every corner within the margin, the centre 48.5 pixels below the photograph; then on its edge.
        FrameFit{"beside_the_photograph", shifted(kCentred, 0, 500), false},
        FrameFit{"centre_on_the_bottom_edge", shifted(kCentred, 0, 451), true},
        // Twenty face boxes (100 pixels) across, centred on the face.
        FrameFit{"twenty_box_widths_across", {{-826, -815}, {1174, -815}, {1174, 1185}, {-826, 1185}}, false},
        // What rounding a coordinate that is no number gives; adding the crop's start must not overflow.
        FrameFit{"corners_at_the_ends_of_long",
                 {{-kFar - 1, -kFar - 1}, {kFar, -kFar - 1}, {kFar, kFar}, {-kFar - 1, kFar}}, false},
        // Frames the placement cannot use: no frame either, never an error of the run.
        FrameFit{"corners_a_pixel_apart", {{174, 200}, {175, 200}, {175, 201}, {174, 201}}, false},
        FrameFit{"two_equal_corners", {{74, 50}, {74, 50}, {274, 317}, {74, 317}}, false},
        FrameFit{"left_edge_horizontal", {{74, 50}, {274, 50}, {274, 317}, {-193, 50}}, false},
        // The face box is 101 pixels high: a frame of a quarter of it is the smallest taken.
        FrameFit{"a_third_of_the_box_high", frameOfSize(27, 36), true},
        FrameFit{"a_fifth_of_the_box_high", frameOfSize(15, 20), false},
        // Corners listed in another order than the predictor's: the cut would turn the face with them.
        FrameFit{"listed_from_the_bottom_right",
                 {kCentred.rightBottom, kCentred.leftBottom, kCentred.leftTop, kCentred.rightTop}, false},
        FrameFit{"listed_from_the_bottom_left",
                 {kCentred.leftBottom, kCentred.leftTop, kCentred.rightTop, kCentred.rightBottom}, false},
        FrameFit{"mirrored", {kCentred.rightTop, kCentred.leftTop, kCentred.leftBottom, kCentred.rightBottom}, false},
        // Edges crossing over, each within the tilt: only the corners' turning order tells.
        FrameFit{"edges_crossing_over", {{65, 211}, {242, 220}, {242, 222}, {163, 199}}, false},
        FrameFit{"tilted_44_degrees", turned(kCentred, 44), true},
        FrameFit{"tilted_minus_44_degrees", turned(kCentred, -44), true},
        FrameFit{"tilted_46_degrees", turned(kCentred, 46), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two skewed frames, each usable and centred, whose top edges point opposite ways: their mean has a top
// edge of no length. That is no frame, not an error of the run.
TEST_F(HeadFrameTest, TwoUsableFramesWhoseMeanSpansNoFrameAreNoFace) {
    const FrameCorners offCentre = frameAt(kMiddle, 30);
    const FrameCorners a = shifted({{-69, 32}, {-76, 1}, {71, 110}, {-63, 74}}, 208, 129);
    const FrameCorners b = shifted({{-112, -92}, {-105, -61}, {134, 114}, {-134, 99}}, 228, 168);
    EXPECT_EQ(frameShapeFault(a, 101), "");
    EXPECT_EQ(frameShapeFault(b, 101), "");
    // Corners at the ends of `long` are no frame, and adding them up must not overflow.
    EXPECT_NE(frameShapeFault({{-kFar - 1, -kFar - 1}, {kFar, -kFar - 1}, {kFar, kFar}, {-kFar - 1, kFar}}, 101), "");
    EXPECT_THROW(run({offCentre, a, b, offCentre, offCentre, offCentre}), NoHeadFrame);
    EXPECT_EQ(variantsRun(), 3);
    EXPECT_FALSE(frames_.cachedRecord("/p/x.jpg"));
}

// A corner further than 2^30 pixels across or down is no frame, whatever its shape: the placement adds
// corners up in `long`. The search meets such corners first at the photograph's margins; the trial of a
// frame predictor meets them here only.
TEST(FrameShapeFault, ACornerBeyondTwoToTheThirtyAcrossOrDownLiesBeyondAnyPicture) {
    constexpr long kBound = long(1) << 30;
    const FrameCorners upright = frameAt(0, 0);  // x −100 … 100, y 50 … 317
    struct Case { const char* what; FrameCorners corners; bool beyond; };
    const Case cases[] = {
        {"the right edge on the bound", shifted(upright, kBound - 100, 0), false},
        {"the right edge a pixel beyond it", shifted(upright, kBound - 99, 0), true},
        {"the left edge on it", shifted(upright, -kBound + 100, 0), false},
        {"the left edge a pixel beyond it", shifted(upright, -kBound + 99, 0), true},
        {"the bottom edge on it", shifted(upright, 0, kBound - 317), false},
        {"the bottom edge a pixel beyond it", shifted(upright, 0, kBound - 316), true},
        {"the top edge a pixel beyond it", shifted(upright, 0, -kBound - 51), true},
    };
    for (const Case& c : cases) {
        const std::string fault = frameShapeFault(c.corners, 101);
        if (c.beyond)
            EXPECT_NE(fault.find("lies beyond any picture"), std::string::npos) << c.what << ": " << fault;
        else
            EXPECT_EQ(fault, "") << c.what;
    }
}

TEST_F(HeadFrameTest, AVariantWhoseFrameDoesNotFitIsPassedOver) {
    // Centred across, so that it would count as good (and end the loop) if it were taken.
    const FrameCorners below = shifted(frameAt(kMiddle, 0), 0, 5000), good = frameAt(kMiddle, 0, 70);
    const CuttingInfo info = run({below, good, below, below, below, below});
    EXPECT_EQ(variantsRun(), 6);
    EXPECT_EQ(info.centerY, placementFromCorners(shifted(good, kStart.x(), kStart.y())).centerY);
}

TEST_F(HeadFrameTest, AFrameThatFitsNowhereGivesNoPlacementOrWithForceTrimTheFacelessOne) {
    test::FunctionPredictor far([](const cv::Mat&, const dlib::rectangle&) { return shifted(frameAt(kMiddle, 0), 0, 5000); });
    const dlib::rectangle rect(250, 300, 350, 400);
    EXPECT_FALSE(frames_.placementOrNone(input_, rect, far, "/p/f.jpg", false));
    EXPECT_FALSE(frames_.cachedRecord("/p/f.jpg"));
    const std::optional<CuttingInfo> forced = frames_.placementOrNone(input_, rect, far, "/p/f.jpg", true);
    ASSERT_TRUE(forced);
    EXPECT_EQ(forced->centerX, 300);
    EXPECT_EQ(forced->centerY, 400);
    EXPECT_DOUBLE_EQ(forced->zoom, 800 * 4 / 750.0);
}

TEST(BrightnessVariants, UnchangedImageFirstThenTheFiveShuffled) {
    const auto variants = brightnessVariants(processUniform);
    ASSERT_EQ(variants.size(), 6u);
    EXPECT_EQ(variants[0].alpha, 0.0);
    EXPECT_EQ(variants[0].beta, 0.0);
    double alphaSum = 0, betaSum = 0;
    for (std::size_t i = 1; i < 6; ++i) alphaSum += variants[i].alpha, betaSum += variants[i].beta;
    EXPECT_DOUBLE_EQ(alphaSum, 6.6);
    EXPECT_DOUBLE_EQ(betaSum, 320.0);
}

// The predictor sees each variant both with its background replaced and as it was, and which part of
// the working crop shows the photograph rather than the white fill beyond its edges.
class ViewRecorder final : public FramePredictor {
public:
    FrameCorners predict(const cv::Mat&, const dlib::rectangle&) const override { return {}; }
    FrameCorners predict(const FrameView& view) const override {
        views.push_back(view);
        return frameAt(view.segmented.cols / 2.0, 0);
    }
    mutable std::vector<FrameView> views;
};

class PaintAllGreen final : public BackgroundReplacer {
public:
    cv::Mat greenBackground(const cv::Mat& bgr) const override { return {bgr.size(), CV_8UC3, cv::Scalar(0, 255, 0)}; }
};

TEST(HeadFrameViewTest, PredictorSeesTheCropAsItWasAndWhereThePhotographEnds) {
    ModelFactories f;
    f.detectors = [] {
        return std::make_shared<test::FunctionDetectors>([](const cv::Mat&) { return std::vector<Detection>{}; });
    };
    f.segmenter = [] { return std::make_shared<PaintAllGreen>(); };
    FaceModels models(f);
    HeadFrameSearch frames(models, test::scriptedUniform({}));
    const cv::Mat input(800, 600, CV_8UC3, cv::Scalar::all(120));
    ViewRecorder predictor;
    // The face box (0, 0, 100, 100) puts the crop's corner at (-124, -135): its first 124 columns and
    // 135 rows are fill.
    frames.detectLandmark(input, dlib::rectangle(0, 0, 100, 100), predictor, "/p/edge.jpg");
    ASSERT_EQ(predictor.views.size(), 1u);
    const FrameView& view = predictor.views.front();
    EXPECT_EQ(view.segmented.at<cv::Vec3b>(300, 200), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(view.original.at<cv::Vec3b>(300, 200), cv::Vec3b(120, 120, 120));
    EXPECT_EQ(view.imageArea, cv::Rect(124, 135, view.original.cols - 124, view.original.rows - 135));
}

}  // namespace
}  // namespace kadrello::face
