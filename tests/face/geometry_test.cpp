// Size arithmetic of the working images, the working crop and the placement from frame corners.
#include "core/errors.h"
#include "face/full_image.h"
#include "face/head_frame.h"
#include "face/image_ops.h"
#include "face/working_crop.h"
#include "face/support/fakes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace kadrello::face {
namespace {

// Heights come before widths here, while cv::Size takes the width first, so the tests swap the two
// when they build sizes.
struct ShrinkCase {
    int h, w, limit, wantH, wantW;
};

TEST(WorkingSize, ShrinksLongSideWithTruncationAndNeverEnlarges) {
    const ShrinkCase cases[] = {
        {4000, 3000, 750, 750, 562}, {3000, 4000, 750, 562, 750},     {1000, 1000, 750, 750, 750},
        {6000, 4000, 2500, 2500, 1666}, {600, 400, 750, 600, 400},    {750, 750, 750, 750, 750},
        {10000, 1, 750, 750, 1},  // would be zero pixels wide: kept at one
    };
    for (const auto& c : cases) {
        const cv::Size got = shrunkSize({c.w, c.h}, c.limit);
        EXPECT_EQ(got, cv::Size(c.wantW, c.wantH)) << c.h << "x" << c.w << " at " << c.limit;
    }
}

TEST(WorkingSize, FitsIntoBoundsOnlyWhenLargerAndEnabled) {
    const ShrinkCase cases[] = {
        {1875, 2500, 1000, 750, 1000}, {2000, 3000, 1000, 666, 1000}, {3000, 2000, 1000, 1000, 666},
        {1000, 1001, 1000, 999, 1000}, {900, 800, 1000, 900, 800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fittedSize({c.w, c.h}, c.limit, c.limit), cv::Size(c.wantW, c.wantH)) << c.h << "x" << c.w;
    // A bound of zero switches fitting off, even though the height of 2000 exceeds the other
    // bound.
    EXPECT_EQ(fittedSize({3000, 2000}, 0, 1000), cv::Size(3000, 2000));
}

TEST(WorkingSize, WorkingSizeFollowsModeQualityAndPreview) {
    FaceSearchOptions options;
    options.speedval = 3000;
    EXPECT_EQ(workingSize(options, true), 750);
    EXPECT_EQ(workingSize(options, false), 3000);
    // The options object carries over from step to step: once speedval is unset, the slider value
    // decides the size.
    options.speedval.reset();
    options.speedSlider = 2000;
    EXPECT_EQ(workingSize(options, false), 2000);
    // Mode 0 gives 1500 although the slider still holds 2000.
    options.mode = 0;
    EXPECT_EQ(workingSize(options, false), 1500);
}

TEST(FullImage, SizeIsKnownBeforeTheTurnAndCopiesShareOnePicture) {
    const cv::Mat source = test::markedPicture(300, 200);
    struct Case {
        int turn;
        double tilt;
        cv::Size size;
    };
    for (const Case& c : {Case{0, 0.0, {300, 200}}, Case{1, 0.0, {200, 300}}, Case{2, 3.5, {300, 200}},
                          Case{3, -2.0, {200, 300}}}) {
        // The clone gives each FullImage its own pixels, so the comparison below starts from an
        // untouched source.
        const FullImage full(source.clone(), c.turn, c.tilt);
        EXPECT_EQ(full.size(), c.size);
        // The copy is taken before image() is first called, so the equal data pointers below show
        // that a picture made through one copy also serves the other.
        const FullImage copy = full;
        const cv::Mat& made = copy.image();
        EXPECT_EQ(made.size(), c.size);
        EXPECT_EQ(full.image().data, made.data);
        // The quarter turn has to come before the tilt, because the tilt keeps the size it is
        // given and fills the corners of that frame. An infinity norm of 0 means that no channel
        // of any pixel differs.
        cv::Mat eager = turnQuarter(source, c.turn);
        if (c.tilt != 0.0) eager = rotateImg(eager, c.tilt);
        EXPECT_EQ(cv::norm(made, eager, cv::NORM_INF), 0) << c.turn << " " << c.tilt;
    }
    EXPECT_TRUE(FullImage().empty());
    EXPECT_TRUE(FullImage().image().empty());
}

TEST(RotateImg, PositiveAngleTurnsClockwiseOnScreenAndFillsWhite) {
    cv::Mat image(101, 101, CV_8UC3, cv::Scalar(0, 0, 0));
    // The dot lies 40 pixels right of the centre (50, 50). A clockwise quarter turn takes it to x
    // 50, y 90, which at() addresses as row 90, column 50. Channel 2 is red in BGR order.
    cv::circle(image, {90, 50}, 3, cv::Scalar(0, 0, 255), cv::FILLED);  // right of the centre
    const cv::Mat turned = rotateImg(image, 90.0);
    EXPECT_GT(turned.at<cv::Vec3b>(90, 50)[2], 200);  // now below the centre
    EXPECT_EQ(turned.size(), image.size());
    const cv::Mat tilted = rotateImg(image, 45.0);
    EXPECT_EQ(tilted.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
}

TEST(QuarterTurn, IndexTurnsClockwiseThenHalfThenCounterClockwise) {
    const cv::Mat picture = test::markedPicture(60, 40);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(test::quadrantTurn(turnQuarter(picture, r), false), r);
}

// The box holds left, top, right and bottom. wantX and wantY are the crop's top left corner in
// source pixels, and they are negative when the crop begins outside the picture.
struct CropCase {
    dlib::rectangle box;
    int wantW, wantH, wantX, wantY;
};

// Face width is right minus left, so 200 to 300 counts as 100, not the 101 of dlib's inclusive
// width. The crop is centred on the box horizontally: 250 - 348 / 2 = 76. The first two boxes are
// equally large, so their crops match in size and their starts differ by just the box shift of 200
// and 300.
TEST(WorkingCrop, SizeAndPositionFollowTheFaceWidth) {
    const CropCase cases[] = {
        {{200, 300, 300, 400}, 348, 489, 76, 165},
        {{0, 0, 100, 100}, 348, 489, -124, -135},
        {{10, 10, 67, 67}, 198, 278, -61, -67},
        {{-30, -20, 50, 60}, 278, 390, -129, -128},
    };
    const cv::Mat img(500, 600, CV_8UC3, cv::Scalar(10, 20, 30));
    for (const auto& c : cases) {
        const WorkingCrop crop = cropAroundBox(img, c.box);
        EXPECT_EQ(crop.image.cols, c.wantW);
        EXPECT_EQ(crop.image.rows, c.wantH);
        EXPECT_EQ(crop.startX, c.wantX);
        EXPECT_EQ(crop.startY, c.wantY);
    }
}

TEST(WorkingCrop, WholeShiftCopiesPixelsAndOutsideIsWhite) {
    cv::Mat img(300, 300, CV_8UC3);
    // Random pixels make a copy that is off by one row or column very unlikely to match.
    cv::randu(img, 0, 255);
    const WorkingCrop crop = cropAroundBox(img, {100, 100, 157, 157});  // fw 57: rows fall on source rows
    ASSERT_EQ(crop.image.rows % 2, 0);
    for (const cv::Point p : {cv::Point(50, 50), cv::Point(120, 200), cv::Point(197, 10)})
        EXPECT_EQ(crop.image.at<cv::Vec3b>(p), img.at<cv::Vec3b>(p.y + crop.startY, p.x + crop.startX));
    // This crop starts at (-124, -135), so its pixel (10, 10) falls at source (-114, -125),
    // outside the picture.
    const WorkingCrop corner = cropAroundBox(img, {0, 0, 100, 100});
    EXPECT_EQ(corner.image.at<cv::Vec3b>(10, 10), cv::Vec3b(255, 255, 255));
}

TEST(WorkingCrop, FollowsTheDetectorsFirstBoxElseTheGivenBoxWithADiagnostic) {
    const cv::Mat img(500, 600, CV_8UC3, cv::Scalar::all(90));
    test::FunctionDetectors none([](const cv::Mat&) { return std::vector<Detection>{}; });
    kadrello::test::StdoutCapture out;
    const WorkingCrop fromRect = trimFaceMawari(img, {200, 300, 300, 400}, none);
    EXPECT_EQ(out.finish(), "DETECTION == 0\n");
    EXPECT_EQ(fromRect.startX, 76);

    // The second detection scores higher and equals the given box, yet -124 is the start that
    // belongs to the first one: order decides, not score.
    test::FunctionDetectors other([](const cv::Mat&) {
        return std::vector<Detection>{{{0, 0, 100, 100}, 1.0}, {{200, 300, 300, 400}, 2.0}};
    });
    EXPECT_EQ(trimFaceMawari(img, {200, 300, 300, 400}, other).startX, -124);
}

// Corners run clockwise on screen from the left top, the order in which FrameCorners is filled.
FrameCorners corners(long ltx, long lty, long rtx, long rty, long rbx, long rby, long lbx, long lby) {
    return {{ltx, lty}, {rtx, rty}, {rbx, rby}, {lbx, lby}};
}

// Turns a 300 by 400 frame about its centre (250, 300). As y grows downwards, a positive angle is
// clockwise on screen. Corners are rounded to whole pixels, so the resulting tilt is only close to
// the angle asked for.
FrameCorners turnedFrame(double deg) {
    const double t = deg * M_PI / 180.0, c = std::cos(t), s = std::sin(t);
    auto at = [&](double x, double y) {
        const double dx = x - 250, dy = y - 300;
        return dlib::point(std::lround(250 + dx * c - dy * s), std::lround(300 + dx * s + dy * c));
    };
    return {at(100, 100), at(400, 100), at(400, 500), at(100, 500)};
}

TEST(Placement, CentreZoomAndTiltFromCorners) {
    const CuttingInfo upright = placementFromCorners(corners(100, 100, 400, 100, 400, 500, 100, 500));
    EXPECT_EQ(upright.centerX, 250);
    EXPECT_EQ(upright.centerY, 300);
    EXPECT_DOUBLE_EQ(upright.zoom, 2.0);
    EXPECT_DOUBLE_EQ(upright.deg, 0.0);

    // Only the right bottom corner moves, by 20 pixels. The centre x is the mean of the corners,
    // 1020 / 4 = 255. The right edge now leans by atan(20 / 400) = 2.862 degrees while the other
    // three stay straight, and the mean over four edges is 0.7156.
    const CuttingInfo skewed = placementFromCorners(corners(100, 100, 400, 100, 420, 500, 100, 500));
    EXPECT_EQ(skewed.centerX, 255);
    EXPECT_EQ(skewed.centerY, 300);
    EXPECT_DOUBLE_EQ(skewed.zoom, 1.9801980198019802);
    EXPECT_DOUBLE_EQ(skewed.deg, 0.7156013065279438);
}

TEST(Placement, ClockwiseFrameHasNegativeTilt) {
    const CuttingInfo clockwise = placementFromCorners(turnedFrame(10));
    const CuttingInfo counter = placementFromCorners(turnedFrame(-10));
    EXPECT_NEAR(clockwise.deg, -10.0, 0.1);
    EXPECT_NEAR(counter.deg, 10.0, 0.1);
    // The exact values pin the result for the rounded corners, hence -9.965 rather than -10.
    EXPECT_DOUBLE_EQ(clockwise.deg, -9.965099961407573);
    EXPECT_DOUBLE_EQ(clockwise.zoom, 2.0050125313283207);
}

TEST(Placement, CornersThatSpanNoFrameAreRefused) {
    EXPECT_THROW(placementFromCorners(corners(5, 5, 5, 5, 5, 5, 5, 5)), ValueError);
    // The left bottom corner coincides with the right top one, so the left edge has length but no
    // height. Corners that are merely not all equal are therefore not enough.
    EXPECT_THROW(placementFromCorners(corners(0, 0, 100, 0, 100, 100, 100, 0)), ValueError);  // left edge flat
}

}  // namespace
}  // namespace kadrello::face
