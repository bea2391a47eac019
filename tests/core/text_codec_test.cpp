#include "core/text_codec.h"
#include "core/unicode_chars.h"

#include <gtest/gtest.h>

using namespace kadrello;

TEST(ShiftJis, DecodesTheJisX0208Table)
{
    struct Case { std::string bytes; std::u32string text; };
    const Case cases[] = {
        {"\x5C", U"\\"},            // ASCII, not the yen sign of JIS X 0201
        {"\x7E", U"~"},             // ASCII, not the overline
        {"\x1A", U"\x1A"},
        {"\x81\x5F", U"\uFF3C"},
        {"\x81\x60", U"\u301C"},    // wave dash, not the full-width tilde of the Windows table
        {"\x81\x61", U"\u2016"},
        {"\x81\x7C", U"\u2212"},
        {"\x81\x91", U"\u00A2"},
        {"\x81\x92", U"\u00A3"},
        {"\x81\xCA", U"\u00AC"},
        {"\xA1", U"\uFF61"},
        {"\xDF", U"\uFF9F"},
        {"\xEA\xA4", U"\u7199"},
        {"\x8A\xEE\x96\x7B", U"基本"},
        {"a,b\r\n", U"a,b\r\n"},
        {"", U""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeShiftJis(c.bytes), c.text) << c.bytes;
}

TEST(ShiftJis, RefusesBytesOutsideTheStandardTable)
{
    struct Case { std::string bytes; std::size_t offset; };
    const Case cases[] = {
        {"\x87\x40", 0},       // circled digit one: Windows code page only
        {"\xFA\x40", 0},       // IBM extension
        {"ab\xEA\xA5", 2},     // past the end of JIS X 0208
        {"\x80", 0}, {"\xA0", 0}, {"\xFD", 0}, {"\xFE", 0}, {"\xFF", 0},
        {"abc\x81", 3},        // a lead byte cut off at the end
    };
    for (const auto& c : cases) {
        try {
            decodeShiftJis(c.bytes);
            ADD_FAILURE() << "accepted " << c.bytes;
        } catch (const TextDecodeError& e) {
            EXPECT_EQ(e.byteOffset(), c.offset);
        }
    }
}

TEST(Utf8, DecodesStrictlyAndRoundTrips)
{
    EXPECT_EQ(decodeUtf8("カットしない【原寸】"), U"カットしない【原寸】");
    EXPECT_EQ(encodeUtf8(U"35×45\U0001F600"), "35×45\U0001F600");
    for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE3\x81", "a\xFF"})
        EXPECT_THROW(decodeUtf8(bad), TextDecodeError) << bad;
}

TEST(UnicodeChars, DigitsAndSpaces)
{
    EXPECT_EQ(unicode::decimalDigitValue(U'7'), 7);
    EXPECT_EQ(unicode::decimalDigitValue(U'３'), 3);
    EXPECT_EQ(unicode::decimalDigitValue(U'\u0663'), 3);  // Arabic-Indic three
    EXPECT_EQ(unicode::decimalDigitValue(U'²'), -1);
    EXPECT_EQ(unicode::decimalDigitValue(U'.'), -1);
    EXPECT_TRUE(unicode::isDigitCharacter(U'²'));         // a digit, yet without a decimal value
    EXPECT_FALSE(unicode::isDigitCharacter(U'½'));
    EXPECT_EQ(unicode::strip(U"\u3000\t 350 \r\n\x1C"), U"350");
    EXPECT_EQ(unicode::strip(U"\u200B"), U"\u200B");     // zero width space is not white space
    EXPECT_EQ(unicode::strip(U"  "), U"");
}
