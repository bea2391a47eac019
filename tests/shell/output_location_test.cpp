#include <gtest/gtest.h>

#include "shell/output_location.h"

namespace kadrello::shell {
namespace {

const std::string kDefault = "出力場所指定無し：【デフォルト】原稿データフォルダ内";

TEST(DisplayWidth, CountsWideAndAmbiguousCharactersTwice)
{
    const struct {
        std::string text;
        int columns;
    } cases[] = {
        {"ﾆｼﾞﾐ", 4},          // half-width katakana and sound marks: one column each
        {"出力", 4},          // kanji: wide
        {"abc", 3},
        {"･･･", 3},           // half-width middle dots
        {"○×", 4},           // East Asian ambiguous
        {"ＡＢ", 4},          // fullwidth
        {"", 0},
        {"😀", 2},            // one code point outside the BMP, not two UTF-16 units
    };
    for (const auto& c : cases)
        EXPECT_EQ(length_double_byte_str(c.text), c.columns) << c.text;
}

TEST(OutputLocationText, FollowsTheOptionAndShortensLongRoots)
{
    const std::string kanji20 = "写真写真写真写真写真写真写真写真写真写真";
    const std::string kanji14 = "写真写真写真写真写真写真写真";
    const std::string letters30 = "abcdefghijklmnopqrstuvwxyzABCD";
    const std::string path40 = "/aaaaaaaa/bbbbbbbbb/ccccccccc/dddddddddd";  // 40 characters, last part 10
    const struct {
        std::string path;
        std::string state;
        std::string expected;
    } cases[] = {
        {"/Users/a/out", "normal", kDefault},
        {"", "down", kDefault},
        {"/Users/a/out", "down", "出力場所指定：【/Users/a/out】"},
        {"/x/" + kanji20, "down", "出力場所指定：【" + kanji14 + "･･･】"},
        {"/x/" + letters30, "down", "出力場所指定：【" + letters30.substr(0, 28) + "･･･】"},
        {path40, "down", "出力場所指定：【･･･" + path40.substr(12) + "】"},
        // width exactly 28 is not below 28: shown whole, but after the ellipsis
        {"/abcdefghijklmnopqrstuvwxyz0", "down", "出力場所指定：【･･･/abcdefghijklmnopqrstuvwxyz0】"},
        // a cut inside a wide character leaves it out whole: width 27 rather than 29
        {"写写/abcdefghijklmnopqrstuvwx", "down", "出力場所指定：【･･･写/abcdefghijklmnopqrstuvwx】"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputLocationText(c.path, c.state), c.expected) << c.path;
}

}  // namespace
}  // namespace kadrello::shell
