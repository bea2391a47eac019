// The rules behind the keys and the mouse on the preview, without a window: which key row wins, the
// shift factors, the wheel notch, the rotation line and the drag formulas.
#include <gtest/gtest.h>

#include "preview/key_table.h"
#include "preview/mouse_adjust.h"

using namespace kadrello;
using namespace kadrello::preview;

namespace {

// What one beat does to a zero record.
PhotoParam afterOneBeat(const HeldKeys& held)
{
    PhotoParam record;
    applyKeyStep(record, held);
    return record;
}

}  // namespace

TEST(KeyTable, OneBeatOfEachRowAndOfHeldCombinations)
{
    struct Case {
        HeldKeys held;
        PhotoParam expected;  // tate, yoko, kaiten, daisyou
    };
    const Case cases[] = {
        {{"right"}, {0, 0.2, 0, 0}},
        {{"numpad6"}, {0, 0.2, 0, 0}},
        {{"left"}, {0, -0.2, 0, 0}},
        {{"numpad4"}, {0, -0.2, 0, 0}},
        {{"down"}, {0.2, 0, 0, 0}},
        {{"numpad2"}, {0.2, 0, 0, 0}},
        {{"up"}, {-0.2, 0, 0, 0}},
        {{"numpad8"}, {-0.2, 0, 0, 0}},
        {{"numpad3"}, {0, 0, 4.0, 0}},
        {{"numpad1"}, {0, 0, -4.0, 0}},
        {{"numpad7"}, {0, 0, 0, -2.0}},
        {{"numpad9"}, {0, 0, 0, 2.0}},
        // The first row wins; the rows below it are not looked at.
        {{"right", "left"}, {0, 0.2, 0, 0}},
        {{"numpad9", "up"}, {-0.2, 0, 0, 0}},
        {{"numpad1", "numpad3"}, {0, 0, 4.0, 0}},
        // Shift makes a step a thousandth; other keys neither move nor block.
        {{"right", "shift"}, {0, 0.2 * 0.001, 0, 0}},
        {{"numpad7", "shift", "n"}, {0, 0, 0, -2.0 * 0.001}},
        {{"rshift", "right"}, {0, 0.2, 0, 0}},
        {{"shift"}, {}},
        {{"alt", "n", "b", "numpad5", "numpad0"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const PhotoParam got = afterOneBeat(c.held);
        std::string held;
        for (const std::string& k : c.held)
            held += k + " ";
        EXPECT_DOUBLE_EQ(got.tate, c.expected.tate) << held;
        EXPECT_DOUBLE_EQ(got.yoko, c.expected.yoko) << held;
        EXPECT_DOUBLE_EQ(got.kaiten, c.expected.kaiten) << held;
        EXPECT_DOUBLE_EQ(got.daisyou, c.expected.daisyou) << held;
    }
}

TEST(KeyTable, StepsAddUpUnboundedAndReportWhetherARowApplied)
{
    PhotoParam record{19.9, 0, 0, 0};
    EXPECT_TRUE(applyKeyStep(record, {"down"}));
    EXPECT_TRUE(applyKeyStep(record, {"down"}));
    EXPECT_NEAR(record.tate, 20.3, 1e-9);  // past the slider's end, kept
    EXPECT_FALSE(applyKeyStep(record, {"shift"}));
    EXPECT_NEAR(record.tate, 20.3, 1e-9);
    EXPECT_EQ(padKeyName("6"), "numpad6");
}

TEST(MouseRules, WheelNotchScalesByFiveOrOneWithShift)
{
    EXPECT_DOUBLE_EQ(wheelDaisyou(0, +1, false), 5.0);
    EXPECT_DOUBLE_EQ(wheelDaisyou(0, -1, false), -5.0);
    EXPECT_DOUBLE_EQ(wheelDaisyou(0, +1, true), 1.0);
    EXPECT_DOUBLE_EQ(wheelDaisyou(0, -1, true), -1.0);
    double daisyou = 0;
    for (int notch = 0; notch < 81; ++notch)
        daisyou = wheelDaisyou(daisyou, +1, false);
    EXPECT_DOUBLE_EQ(daisyou, 405.0);  // beyond the slider's 400, not clamped
}

TEST(MouseRules, WheelDeltasBecomeWholeNotches)
{
    struct Case {
        std::vector<int> deltas;
        std::vector<int> notches;
    };
    const Case cases[] = {
        {{120}, {1}},
        {{-120}, {-1}},
        {{240}, {2}},
        {{60, 60}, {0, 1}},                  // a smooth wheel's halves
        {{60, -60, -60}, {0, 0, -1}},        // turning back forgets the half notch the other way
        {{100, 100, 100}, {0, 1, 1}},
    };
    for (const Case& c : cases) {
        WheelNotches wheel;
        std::vector<int> got;
        for (int d : c.deltas)
            got.push_back(wheel.feed(d));
        EXPECT_EQ(got, c.notches);
    }
}

TEST(MouseRules, RotationLineAtTwoThirdsOfTheWindow)
{
    EXPECT_EQ(rotateModeFor(800, 1200), 2);  // exactly on the line
    EXPECT_EQ(rotateModeFor(800.5, 1200), 1);
    EXPECT_EQ(rotateModeFor(799.5, 1200), 2);
}

TEST(MouseRules, MoveDragFollowsThePointerFromThePress)
{
    // A 600 × 800 picture shown 400 high: the vertical divisor is the picture's 800, the horizontal
    // one its shown width 300.
    const auto shown = shownSize(600, 800, 400);
    ASSERT_TRUE(shown);
    EXPECT_DOUBLE_EQ(shown->first, 300);
    EXPECT_DOUBLE_EQ(shown->second, 800);
    EXPECT_FALSE(shownSize(0, 0, 400));
    DragState drag;
    drag.startPos = {100, 200, 1.0, 2.0, 0};
    drag.show_img_width = shown->first;
    drag.show_img_height = shown->second;
    // 30 right and 40 up (y grows downward).
    const auto [yoko, tate] = moveDrag(drag, 130, 160);
    EXPECT_DOUBLE_EQ(yoko, 1.0 + 10.0);
    EXPECT_DOUBLE_EQ(tate, 2.0 - 5.0);
    const auto [backYoko, backTate] = moveDrag(drag, 100, 200);
    EXPECT_DOUBLE_EQ(backYoko, 1.0);
    EXPECT_DOUBLE_EQ(backTate, 2.0);
}

TEST(MouseRules, RotationDragCountsVerticalMovementBySideAndShift)
{
    struct Case {
        int rotateMode;
        double dyUp;  // pointer movement upward
        bool shift;
        double kaiten;
    };
    const Case cases[] = {
        {2, 10, false, 40.0}, {2, 10, true, 8.0}, {2, -10, false, -40.0},
        {1, 10, false, -40.0}, {1, 10, true, -8.0}, {1, -10, false, 40.0},
    };
    for (const Case& c : cases) {
        DragState drag;
        drag.rotate_mode = c.rotateMode;
        drag.startPos = {500, 300, 0, 0, 12.0};
        EXPECT_DOUBLE_EQ(rotateDrag(drag, 300 - c.dyUp, c.shift), 12.0 + c.kaiten)
            << c.rotateMode << " " << c.dyUp << " " << c.shift;
        EXPECT_DOUBLE_EQ(rotateDrag(drag, 300 - c.dyUp, c.shift) - rotateDrag(drag, 300, c.shift), c.kaiten);
    }
}
