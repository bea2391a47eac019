// The crop primitive: where the placement puts the photograph (centre, shift truncation, turn sign,
// zoom), the canvas size rules, and which of the background cases a render takes.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <limits>

#include "render/crop_primitive.h"
#include "render/end_of_move.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

using render::create_showImg;
using render::SlotRenderOptions;

cv::Mat noisePicture(int width, int height)
{
    cv::Mat picture(height, width, CV_8UC3);
    cv::randu(picture, 0, 256);
    return picture;
}

TEST(CropPrimitive, TargetOffsetsTruncateTheShiftAsComputedInDoublePrecision)
{
    struct Case {
        int width;
        double zoom;
        double mvX;
        double expectedTx;
        double expectedTy;  // no vertical shift: trunc(400 / zoom)
    };
    // tx = trunc(width × (0.5 + mv / 100) / zoom); the last two come from products just off an
    // integer (-30.00000000000003 and -59.999999999999986).
    const Case cases[] = {
        {600, 1.0, 0, 300, 400},   {600, 1.0, 10, 360, 400},  {600, 0.7, 0, 428, 571},
        {600, 1.0, -55, -30, 400}, {600, 1.0, -60, -59, 400},
    };
    for (const Case& c : cases) {
        const cv::Matx23d m = render::slotAffine(100, 50, 0, c.zoom, c.width, 800, c.mvX, 0);
        EXPECT_DOUBLE_EQ(m(0, 2), c.expectedTx - 100) << "mv_x " << c.mvX << " zoom " << c.zoom;
        EXPECT_DOUBLE_EQ(m(1, 2), c.expectedTy - 50);
    }
}

TEST(CropPrimitive, CentrePointLandsInTheMiddleOfTheSlot)
{
    // Zoom 1 without turn is a whole-pixel move: the slot is an exact cut of the photograph, with the
    // source pixel (1000, 1200) at column 300, row 400.
    const cv::Mat photo = noisePicture(2000, 2400);
    const cv::Mat slot = create_showImg(photo, 1000, 1200, 0, 1, 600, 800);
    ASSERT_EQ(slot.size(), cv::Size(600, 800));
    EXPECT_EQ(cv::norm(slot, photo(cv::Rect(700, 800, 600, 800)), cv::NORM_INF), 0);

    // A shift of 10 % of the width and -5 % of the height moves it to column 360, row 360.
    const cv::Mat shifted = create_showImg(photo, 1000, 1200, 0, 1, 600, 800, 10, -5);
    EXPECT_EQ(cv::norm(shifted(cv::Rect(360, 360, 240, 440)), photo(cv::Rect(1000, 1200, 240, 440)),
                       cv::NORM_INF), 0);
}

TEST(CropPrimitive, WidthZeroSelectsThePreviewCanvas)
{
    const cv::Mat photo = noisePicture(700, 900);
    EXPECT_EQ(create_showImg(photo, 350, 450, 0, 1, 0, 500).size(), cv::Size(600, 800));
}

TEST(CropPrimitive, PositiveAnglesTurnClockwiseAndAnglesAreTakenModulo360)
{
    // A white bar from the centre to the right: turned by 90 it points down on screen.
    cv::Mat photo(801, 801, CV_8UC3, cv::Scalar::all(0));
    photo(cv::Rect(400, 398, 300, 5)).setTo(cv::Scalar::all(255));
    const cv::Mat turned = create_showImg(photo, 400, 400, 90, 1, 600, 800);
    EXPECT_EQ(turned.at<cv::Vec3b>(400 + 200, 300), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(turned.at<cv::Vec3b>(400 - 200, 300), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(turned.at<cv::Vec3b>(400, 300 + 200), cv::Vec3b(0, 0, 0));

    const cv::Mat noise = noisePicture(900, 1000);
    const auto same = [&](double a, double b) {
        return cv::norm(create_showImg(noise, 450, 500, a, 1, 300, 400),
                        create_showImg(noise, 450, 500, b, 1, 300, 400), cv::NORM_INF) == 0;
    };
    EXPECT_TRUE(same(-90, 270));
    EXPECT_TRUE(same(360, 0));
    EXPECT_TRUE(same(-10, 350));
    EXPECT_FALSE(same(10, -10));
}

TEST(CropPrimitive, ZoomScalesAroundTheCentreAndOutsideTheSourceIsBlack)
{
    // A 100-pixel white square centred on the centre point, on grey: at zoom 2 it spans 200 columns
    // of the middle row (give or take the scaled edge pixel). Beyond the photograph's edge the slot is
    // black.
    cv::Mat photo(300, 300, CV_8UC3, cv::Scalar::all(128));
    photo(cv::Rect(100, 100, 100, 100)).setTo(cv::Scalar::all(255));
    const cv::Mat slot = create_showImg(photo, 150, 150, 0, 2, 600, 800);
    ASSERT_EQ(slot.size(), cv::Size(600, 800));
    int whiteColumns = 0;
    for (int x = 0; x < slot.cols; ++x)
        whiteColumns += slot.at<cv::Vec3b>(400, x)[1] > 250;
    EXPECT_NEAR(whiteColumns, 200, 2);
    EXPECT_EQ(slot.at<cv::Vec3b>(400, 300 - 250), cv::Vec3b(128, 128, 128));
    EXPECT_EQ(slot.at<cv::Vec3b>(10, 300), cv::Vec3b(0, 0, 0));  // 195 source rows above the centre
}

TEST(CropPrimitive, EveryPositiveZoomRendersAndOnlyAZoomThatPlacesNothingIsRefused)
{
    // However small the zoom, the slot is the photograph small in its middle with black around it; a
    // zoom that is no number or not above zero, or a slot of no rows, places nothing.
    struct Case {
        const char* name;
        cv::Size photo;
        double zoom;
        bool renders;
        cv::Size slot = {60, 80};
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"a canvas four times the photograph", {300, 400}, 0.1, true},
        {"16 times the photograph", {300, 400}, 0.05, true},
        {"beyond 16 times", {300, 400}, 0.049, true},
        // 70 face widths on a 4000 × 6000 portrait: the canvas's area is beyond an int.
        {"a canvas beyond an int", {300, 400}, 60.0 / 48790, true},
        {"a tiny photograph in a slot", {6, 8}, 0.245, true},
        {"a photograph smaller than an output pixel", {300, 400}, 1e-4, true},
        {"denormal", {300, 400}, 1e-310, true},
        {"a slot of no rows", {300, 400}, 1e-9, false, {60, 0}},
        {"zero", {300, 400}, 0.0, false},
        {"negative", {300, 400}, -1.0, false},
        {"not a number", {300, 400}, nan, false},
        {"infinite", {300, 400}, inf, false},
    };
    for (const Case& c : cases) {
        cv::Mat photo(c.photo, CV_8UC3, cv::Scalar::all(255));
        const auto render = [&] {
            return create_showImg(photo, c.photo.width / 2.0, c.photo.height / 2.0, 0, c.zoom, c.slot.width,
                                  c.slot.height);
        };
        if (!c.renders) {
            EXPECT_THROW(render(), render::CanvasRefused) << c.name;
            continue;
        }
        cv::Mat slot;
        ASSERT_NO_THROW(slot = render()) << c.name;
        ASSERT_EQ(slot.size(), c.slot) << c.name;
        // The white photograph covers zoom × its size around the middle, give or take an edge pixel.
        const double expectedWhite = c.zoom * c.photo.width * std::min(c.zoom * c.photo.height, 80.0);
        cv::Mat white;
        cv::inRange(slot, cv::Scalar::all(128), cv::Scalar::all(255), white);
        EXPECT_NEAR(cv::countNonZero(white), std::min(expectedWhite, 60.0 * 80.0),
                    2 * (c.zoom * (c.photo.width + c.photo.height) + 2))
            << c.name;
        EXPECT_EQ(slot.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0)) << c.name;
    }
}

TEST(CropPrimitive, ASmallZoomPlacesThePhotographAsTheSourceResolutionCutDoes)
{
    // Below the zoom whose canvas is as large as the photograph the photograph is reduced before the
    // warp. On either side of that zoom the slot must be the same picture: the same centre, shift,
    // turn and scale. A 400 × 300 picture of coloured bars into a 60 × 80 slot changes at zoom 0.2
    // (a canvas of 300 × 400 source pixels).
    cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(40, 40, 40));
    photo(cv::Rect(40, 30, 120, 60)).setTo(cv::Scalar(255, 0, 0));
    photo(cv::Rect(250, 180, 90, 100)).setTo(cv::Scalar(0, 255, 0));
    photo(cv::Rect(100, 200, 40, 80)).setTo(cv::Scalar(0, 0, 255));
    struct Case {
        double deg, mvX, mvY, centerX, centerY;
    };
    const Case cases[] = {{0, 0, 0, 200, 150}, {30, 0, 0, 200, 150}, {-75, 12, -20, 120, 90}, {200, -30, 25, 300, 220}};
    for (const Case& c : cases) {
        const cv::Mat atSourceResolution =
            create_showImg(photo, c.centerX, c.centerY, c.deg, 0.2005, 60, 80, c.mvX, c.mvY);
        const cv::Mat reducedFirst = create_showImg(photo, c.centerX, c.centerY, c.deg, 0.1995, 60, 80, c.mvX, c.mvY);
        cv::Mat difference;
        cv::absdiff(atSourceResolution, reducedFirst, difference);
        // Edges may fall a pixel apart; the bars themselves must coincide.
        EXPECT_LT(cv::mean(difference)[0] + cv::mean(difference)[1] + cv::mean(difference)[2], 6)
            << "turn " << c.deg << " shift " << c.mvX << ", " << c.mvY;
    }
}

TEST(CropPrimitive, BackgroundCasesAndTheEndOfMoveHook)
{
    struct Case {
        const char* name;
        bool forAi;
        bool replaceBackground;
        bool moving;
        int expectedReplacements;
        bool expectedForAi;
        int expectedHookCalls;
    };
    const Case cases[] = {
        {"selection crop, whatever the options", true, false, true, 1, true, 0},
        {"check box on, still", false, true, false, 1, false, 0},
        {"check box on, moving", false, true, true, 0, false, 1},
        {"check box off, moving", false, false, true, 0, false, 1},
        {"check box off, still", false, false, false, 0, false, 0},
    };
    const cv::Mat photo = noisePicture(400, 400);
    for (const Case& c : cases) {
        int replacements = 0;
        bool forAiSeen = false;
        int hookCalls = 0;
        SlotRenderOptions options;
        options.replaceBackground = c.replaceBackground;
        options.moving = c.moving;
        options.onRenderWhileMoving = [&] { ++hookCalls; };
        options.replaceWith = [&](const cv::Mat& slot, bool forAi, const render::BackgroundChoice&) {
            ++replacements;
            forAiSeen = forAi;
            return cv::Mat(slot.size(), slot.type(), cv::Scalar(0, 255, 0));
        };
        const cv::Mat slot = create_showImg(photo, 200, 200, 0, 1, 60, 80, 0, 0, c.forAi, options);
        EXPECT_EQ(replacements, c.expectedReplacements) << c.name;
        EXPECT_EQ(forAiSeen, c.expectedForAi) << c.name;
        EXPECT_EQ(hookCalls, c.expectedHookCalls) << c.name;
        EXPECT_EQ(slot.at<cv::Vec3b>(40, 30) == cv::Vec3b(0, 255, 0), c.expectedReplacements == 1) << c.name;
    }
}

TEST(EndOfMoveTimer, ADragArmsTheCheckOnceAndEveryRenderRefreshesTheTime)
{
    double now = 100.0;
    int armed = 0;
    render::EndOfMoveTimer timer([&] { ++armed; }, [&] { return now; });
    StdoutCapture out;
    for (int step = 0; step < 3; ++step) {
        timer.noteRender();
        now += 0.05;
    }
    EXPECT_EQ(armed, 1);
    EXPECT_TRUE(timer.running());
    EXPECT_DOUBLE_EQ(timer.lastMoveTime(), 100.1);
    EXPECT_FALSE(timer.stillSince(100.1 + 0.15));
    EXPECT_TRUE(timer.stillSince(100.1 + 0.25));

    timer.stop();  // the movement ended: the next one arms the check again
    timer.noteRender();
    EXPECT_EQ(armed, 2);
    EXPECT_EQ(out.finish(), "Loop CHECK START\nLoop CHECK START\n");
}

TEST(EndOfMoveTimer, RendersThroughTheHookDuringADragWithoutBackgroundReplacement)
{
    int armed = 0;
    render::EndOfMoveTimer timer([&] { ++armed; });
    SlotRenderOptions options;
    options.moving = true;
    options.onRenderWhileMoving = [&] { timer.noteRender(); };
    const cv::Mat photo = noisePicture(200, 200);
    StdoutCapture out;
    for (int step = 0; step < 4; ++step)
        create_showImg(photo, 100, 100, 0, 1, 60, 80, 0, 0, false, options);
    EXPECT_EQ(out.finish(), "Loop CHECK START\n");
    EXPECT_EQ(armed, 1);
}

}  // namespace
}  // namespace kadrello::test
