// Plate payloads: the digit table, the numerals, the surrogate rules and the file-name forms, and the
// payloads that are no plate text (a foreign code, or a text that cannot name a file).
#include "plates/plate_text.h"

#include "plate_scenes.h"

#include <gtest/gtest.h>

#include <string>

namespace kadrello::plates {
namespace {

using test::payloadOfValues;
using test::platePayload;

// Pins down plate decoding from single digits up to whole payloads. The first test checks
// digitValue against the table for the full byte range; the other two run rows of Decoded through
// decodePlateText, one expecting exact UTF-8 text and the other expecting no value. Payloads come
// either from literal digits, from payloadOfValues for chosen code values, or from platePayload
// for ordinary text. The tests share no mutable state and can run in any order.
TEST(PlateDigits, TableRowsAndLookupAgree) {
    const auto& table = taiouList();
    EXPECT_EQ(table.size(), static_cast<std::size_t>(kNumeralBase));
    const std::pair<char, int> rows[] = {{'!', 0},  {'/', 14}, {'0', 15}, {'9', 24}, {'@', 31}, {'B', 32}, {'P', 46},
                                         {'R', 47}, {'Z', 55}, {'\\', 57}, {'a', 62}, {'z', 87}, {'~', 91}};
    for (const auto& [c, value] : rows) {
        EXPECT_EQ(table.at(c), value) << c;
        EXPECT_EQ(digitValue(c), value) << c;
    }
    // Bytes from 128 up become negative where char is signed, so this also covers lookups that
    // would index wrongly with a signed value. A byte without a row must give -1, since 0 is the
    // value of '!'.
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const auto row = table.find(c);
        EXPECT_EQ(digitValue(c), row == table.end() ? -1 : row->second) << byte;
    }
    // 'A' separates numerals, as in "TAU", so it can't also be a digit; 'Q' has no value either,
    // which is why 'R' follows 'P' directly at 47.
    EXPECT_EQ(table.count('A') + table.count('Q'), 0u);
}

struct Decoded {
    const char* what;
    std::string payload;
    std::string text;
};

TEST(PlateText, DecodesNumeralsSurrogatesAndFileNameForms) {
    // Numerals put the least significant digit first: "&M#" is 5 + 43·92 + 2·92² = 20889, which is
    // U+5199. A high surrogate followed by an ordinary value consumes it, so 0xD842, 0x31, 0x32
    // gives "■2".
    const Decoded cases[] = {
        {"one digit", "T", "1"},
        {"two numerals", "TAU", "12"},
        {"three-digit numerals", "&M#AMZ$", "写真"},
        {"a trailing zero digit adds nothing", "T!!!!!!!!!!!!!!!!!!!!", "1"},
        {"a surrogate pair", payloadOfValues({0xD842, 0xDFB7}), "\U00020BB7"},
        {"a second high surrogate replaces the first", payloadOfValues({0xD842, 0xD843, 0xDFB7}), "\U00020FB7"},
        {"a high surrogate without its low one", payloadOfValues({0xD842, 0x31, 0x32}), "■2"},
        {"a high surrogate at the end is dropped", payloadOfValues({0x31, 0xD842}), "1"},
        {"a character above U+FFFF in one numeral", payloadOfValues({0x1F600}), "\U0001F600"},
        {"separators and the colon", platePayload("a/b:c"), "a／b：c"},
        {"the ten reserved characters", platePayload("\\;/:*?\"><|"), "￥；／：＊？”＞＜｜"},
        {"a name with digits and a dot inside", platePayload("3年B組.山田"), "3年B組.山田"},
    };
    for (const auto& c : cases) {
        const auto text = decodePlateText(c.payload);
        // Stops the test before the dereference below when there is no text.
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(*text, c.text) << c.what;
    }
}

TEST(PlateText, PayloadsThatNameNoFileAreRefused) {
    const std::string longest(kMaxPlateTextBytes, 'x');
    // The limit itself must pass, so that the row one byte longer fails for its length alone.
    ASSERT_TRUE(decodePlateText(platePayload(longest)));
    const Decoded cases[] = {
        {"a letter outside the table", "TQU", ""},
        {"a blank", "T U", ""},
        {"a byte outside ASCII", "T\xE3\x81\x82", ""},
        {"an empty numeral between separators", "TAAU", ""},
        {"an empty numeral at the end", "TA", ""},
        {"a numeral of zero digits only", "TA!!", ""},
        {"a value above U+10FFFF", payloadOfValues({0x110000}), ""},
        {"a digit far beyond the largest character", "T!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!U", ""},
        {"a low surrogate alone", payloadOfValues({0x31, 0xDC00}), ""},
        {"an empty text", payloadOfValues({0xD842}), ""},
        {"a line break", platePayload("yamada\ntaro"), ""},
        {"a delete character", platePayload("a\x7F"), ""},
        {"a C1 control character", platePayload("a\xC2\x85"), ""},
        {"the parent folder", platePayload(".."), ""},
        {"a climb out of the folder", platePayload("../../etc/passwd"), ""},
        {"a hidden name", platePayload(".profile"), ""},
        {"one byte too long", platePayload(longest + "x"), ""},
        {"an address of another kind of code", "https://example.com/q?x=1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodePlateText(c.payload)) << c.what;
    }
}

}  // namespace
}  // namespace kadrello::plates
