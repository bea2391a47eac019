#include "sizes/crop_params.h"

#include <gtest/gtest.h>

#include "sizes/size_errors.h"

using namespace kadrello::sizes;

// Values computed with the formulas in double precision, compared bit for bit.
TEST(CropParams, MatchTheFormulasToTheLastBit)
{
    struct Case {
        SizeInput size;
        double mode_hosei;
        double yoko, tate, head_top, zoom, y_hosei;
        const char* vertical;
        const char* horizontal;
    };
    const Case cases[] = {
        {{30, 40, 0, 25, 3}, 1, 3.0, 4.0, 0.3, 0.9755463058805647, -1.7931132364382623, "1.5", "0.3:2.8"},
        {{30, 40, 2, 25, 3}, 1, 3.4, 4.4, 0.5, 0.8868602780732405, -1.6301029422166047,
         "0.2:1.7:3.1999999999999997", "0.2:0.5:3.0:4.2"},
        {{600, 800, 0, 500, 60}, 0.1, 6.0, 8.0, 0.6000000000000001, 0.9755463058805647, -1.793113236438261, "3.0",
         "0.6000000000000001:5.6"},
        {{35, 45, 0, 32, 3}, 1, 3.5, 4.5, 0.3, 1.1099549080241093, 2.9820578287635895, "1.75", "0.3:3.5"},
        {{35, 45, 2, 32, 3}, 1, 3.9, 4.9, 0.5, 1.0193463441037736, 2.7386245366196036,
         "0.2:1.95:3.6999999999999997", "0.2:0.5:3.7:4.7"},
        {{35, 45, 0, 32, 4}, 1, 3.5, 4.5, 0.4, 1.1099549080241093, 5.204280050985813, "1.75", "0.4:3.6"},
        // a head of size 0 is accepted: the crown stays where the offset alone puts it
        {{30, 40, 0, 0, 3}, 1, 3.0, 4.0, 0.3, 0.0, -42.5, "1.5", "0.3:0.3"},
    };
    for (const auto& c : cases) {
        const CropParams p = computeCropParams(c.size, c.mode_hosei);
        EXPECT_EQ(p.yoko_size, c.yoko);
        EXPECT_EQ(p.tate_size, c.tate);
        EXPECT_EQ(p.head_top_pos, c.head_top);
        EXPECT_EQ(p.zoom_hosei, c.zoom);
        EXPECT_EQ(p.y_hosei, c.y_hosei);
        EXPECT_EQ(p.x_hosei, 0.0);
        EXPECT_EQ(defaultVerticalGuides(p), c.vertical);
        EXPECT_EQ(defaultHorizontalGuides(p), c.horizontal);
    }
}

TEST(CropParams, ZeroTotalHeightIsAFloatDivisionByZero)
{
    try {
        computeCropParams({30, 0, 0, 25, 3}, 1);
        FAIL();
    } catch (const SizeTableError& e) {
        EXPECT_STREQ(e.what(), "float division by zero");
    }
    // a margin gives the output a height even when the photo has none
    EXPECT_EQ(computeCropParams({30, 0, 2, 25, 3}, 1).tate_size, 0.4);
}
