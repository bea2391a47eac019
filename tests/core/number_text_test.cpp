// Numbers read from table cells and control texts.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/number_text.h"

namespace kadrello::test {
namespace {

TEST(NumberText, BlanksAroundAreAllowedAnythingElseFails)
{
    EXPECT_EQ(py::toFloat("1.5"), 1.5);
    EXPECT_EQ(py::toFloat(" 3.6\t"), 3.6);
    EXPECT_EQ(py::toFloat("-2"), -2.0);
    EXPECT_EQ(py::toInt(" 300 "), 300);
    EXPECT_EQ(py::toInt("-90"), -90);
    // The whole text has to be a number: 1.5cm is refused rather than read as 1.5, and a decimal
    // comma is no point.
    for (const char* bad : {"", " ", "1,5", "1.5cm", "cm"})
        EXPECT_THROW(py::toFloat(bad), ValueError) << bad;
    // 3.0 is refused although its value is whole, so toInt cannot simply go through toFloat.
    for (const char* bad : {"", "300 dpi", "3.0", "ピクセル指定"})
        EXPECT_THROW(py::toInt(bad), ValueError) << bad;
}

TEST(NumberText, SplitKeepsEmptyPieces)
{
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(py::split("a_b", '_'), (Pieces{"a", "b"}));
    // Four separators give five pieces, and an empty text gives one empty piece, not none.
    EXPECT_EQ(py::split("_a__b_", '_'), (Pieces{"", "a", "", "b", ""}));
    EXPECT_EQ(py::split("", '_'), Pieces{""});
}

}  // namespace
}  // namespace kadrello::test
