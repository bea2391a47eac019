/*
 * Tests the text layer below the size readers: splitting decoded text into records and cells,
 * parsing a number cell and telling pixel names from others. The first tests are lists of inputs
 * with exact results. The last one sends random bytes, token mixes and damaged tables through
 * decoding, splitting and both row readers, in the order a real size set needs. It accepts the two
 * expected error types and checks that whatever was built before an error holds no null pointers.
 */
#include "sizes/table_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/text_codec.h"
#include "sizes/size_errors.h"
#include "sizes/size_tables.h"

using namespace kadrello;
using namespace kadrello::sizes;

namespace {

std::vector<std::vector<std::string>> records(const std::u32string& text)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& record : readTableRecords(text)) {
        // The record is added before its cells, so a blank line still shows up as an empty list.
        out.emplace_back();
        for (const auto& cell : record)
            out.back().push_back(encodeUtf8(cell));
    }
    return out;
}

using Records = std::vector<std::vector<std::string>>;

}  // namespace

TEST(TableRecords, ReadTheSpreadsheetDialect)
{
    struct Case { std::u32string text; Records expected; };
    // A quote opens a quoted part only at the start of a cell, after any leading blanks; in a"b it
    // is an ordinary character. Text after the closing quote is joined on, so "b"c gives bc. CR,
    // LF and CRLF each end one record, and a line end at the very end of the text does not start
    // another.
    const Case cases[] = {
        {U"a,b\r\n", {{"a", "b"}}},
        {U"\r\n", {{}}},                            // a blank line is a record without cells
        {U" \r\n", {{""}}},
        {U"a, \"b,c\"", {{"a", "b,c"}}},
        {U"a,\"b\"c", {{"a", "bc"}}},
        {U"\"a\"\"b\"", {{"a\"b"}}},
        {U"a\rb", {{"a"}, {"b"}}},
        {U"a,", {{"a", ""}}},
        {U" \"x\" ,y", {{"x ", "y"}}},              // only leading blanks are dropped
        {U"a\"b,c", {{"a\"b", "c"}}},
        {U"\"a\nb\",c", {{"a\nb", "c"}}},
        {U"a\n\nb", {{"a"}, {}, {"b"}}},
        {U"a\r\n\r\nb\r\n", {{"a"}, {}, {"b"}}},
        {U"\"open\r\nquote", {{"open\r\nquote"}}},  // an unclosed quote keeps the rest of the text
        {U"a,\"", {{"a", ""}}},
        {U"\t a", {{"\t a"}}},                      // only U+0020 counts as a leading blank
        {U"\u3000a", {{"\u3000a"}}},
        {std::u32string(U"x\0y", 3), {{std::string("x\0y", 3)}}},  // NUL is an ordinary character
        {U"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(records(c.text), c.expected) << encodeUtf8(c.text);
}

TEST(TableRecords, RefusesAnOverlongCell)
{
    EXPECT_NO_THROW(readTableRecords(std::u32string(131072, U'a')));
    // The limit itself is allowed; one character more raises the same error type as a bad row, so
    // callers need no extra handler.
    EXPECT_THROW(readTableRecords(std::u32string(131073, U'a')), SizeTableError);
}

TEST(TableNumber, AcceptsDigitsOfAnyScriptWithAnAsciiPoint)
{
    struct Case { std::u32string cell; std::optional<double> value; };
    // The superscript two is refused because it is not a decimal digit, and so is the full-width
    // point, although full-width digits pass. A number too large for a double gives no value
    // instead of infinity.
    const Case cases[] = {
        {U"35", 35}, {U"35.", 35}, {U"0", 0}, {U"0.5", 0.5}, {U"３５", 35}, {U"３５.５", 35.5},
        {U"\u0663\u0665", 35}, {U"007", 7},
        {U"", std::nullopt}, {U".5", std::nullopt}, {U"-3", std::nullopt}, {U"+3", std::nullopt},
        {U"1e2", std::nullopt}, {U"35 ", std::nullopt}, {U"35\n", std::nullopt}, {U"3.5.1", std::nullopt},
        {U"35．5", std::nullopt}, {U"²", std::nullopt}, {U"1_0", std::nullopt},
        {std::u32string(400, U'9'), std::nullopt},  // beyond any finite double
    };
    for (const auto& c : cases)
        EXPECT_EQ(tableNumber(c.cell), c.value) << encodeUtf8(c.cell);
}

TEST(TableNumber, PixelNamesEndInPxInAnyCase)
{
    EXPECT_TRUE(isPixelName(U"A_px"));
    EXPECT_TRUE(isPixelName(U"A_PX"));
    EXPECT_TRUE(isPixelName(U"_pX"));
    EXPECT_FALSE(isPixelName(U"px_A"));
    EXPECT_FALSE(isPixelName(U"A_px "));
    // The ending alone is not enough: a line break earlier in the name makes it fail.
    EXPECT_FALSE(isPixelName(U"A\nB_px"));
    EXPECT_FALSE(isPixelName(U"px"));
}

namespace {

// Inputs of three kinds: raw bytes (mostly refused by the decoder), a soup of the tables' own tokens,
// and valid tables with a few bytes changed, which reach deep into the row readers.
class FuzzInput {
public:
    // A fixed seed repeats the same series of inputs, so a failing round can be reached again.
    explicit FuzzInput(std::uint32_t seed) : random_(seed) {}

    std::pair<std::string, std::string> next()
    {
        // Braces evaluate their parts from left to right, so the first text always takes its
        // random numbers before the second and the series stays repeatable.
        switch (random_() % 3) {
        case 0: return {rawBytes(), rawBytes()};
        case 1: return {tokenSoup(), tokenSoup()};
        default: return {mutate(kBasic), mutate(kSheets)};
        }
    }

private:
    // Shift_JIS text: "基本" is 8A EE 96 7B.
    static constexpr const char* kBasic =
        "name,w,h,m,head,top,yoko,tate\r\nA,30,40,2,25,3,,\r\nB_px,600,800,0,500,60,20:50,44.5\r\n\x8a\xee\x96\x7b,35,45,0,34,4,,\r\n";
    // The slots name A and B_px from the basic table, each on a sheet of the same unit, so an
    // undamaged pair is read to the end.
    static constexpr const char* kSheets =
        "name,w,h,bg,caption\r\nS,89,127,,44.5:120:0:0.25,A,0,30,40,,A,90,60,40,\r\nT_px,900,1200,,,B_px,-90,300,400,\r\n";

    std::string rawBytes()
    {
        std::string bytes(random_() % 300, '\0');
        for (char& b : bytes)
            b = static_cast<char>(random_() % 256);
        return bytes;
    }

    std::string tokenSoup()
    {
        // The comma is listed twice and also as a run of five, which makes rows with many cells
        // more likely.
        static const char* const tokens[] = {"0", "1", "35", "45", ".", ",", ",", ":", "\"", "\r", "\n", "\r\n",
                                             " ", "_px", "A", "B_px", "-90", "90", "\x8a\xee\x96\x7b", ",,,,,"};
        std::string text;
        for (int n = random_() % 120; n > 0; --n)
            text += tokens[random_() % std::size(tokens)];
        return text;
    }

    std::string mutate(std::string text)
    {
        // Makes one to four changes. An erase can empty the text, and the loop must then stop
        // because the remainder by a size of zero is undefined.
        for (int n = 1 + random_() % 4; n > 0 && !text.empty(); --n) {
            const std::size_t at = random_() % text.size();
            switch (random_() % 3) {
            // The literal has ten characters, so the index never reaches its closing NUL.
            case 0: text[at] = "0,:.\"\r\n x-"[random_() % 10]; break;
            case 1: text.erase(at, 1 + random_() % 3); break;
            default: text.insert(at, 1, static_cast<char>(random_() % 256)); break;
            }
        }
        return text;
    }

    std::mt19937 random_;
};

}  // namespace

// Random input through the whole table path (decoding, records, both row readers): any outcome but a
// crash or an exception outside the reader's own kinds is a fault.
TEST(TableReaderFuzz, RandomInputNeverCrashes)
{
    FuzzInput input(20261217);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    int runs = 0;
    int sheetsRead = 0;
    // Runs until the time is up and at least 300 times, so a slow machine still covers a minimum
    // of inputs.
    while (std::chrono::steady_clock::now() < deadline || runs < 300) {
        const auto [basic, sheets] = input.next();
        // A new reading each round keeps sizes from an earlier round from resolving names in this
        // one.
        SizeSetReading reading;
        reading.setName = "fuzz";
        try {
            readBasicSizeTable(readTableRecords(decodeShiftJis(basic)), reading);
            readSheetTable(readTableRecords(decodeShiftJis(sheets)), "/nonexistent-folder", reading);
            // Reached only when both tables were decoded and read without an error.
            ++sheetsRead;
        } catch (const TextDecodeError&) {
        } catch (const SizeTableError&) {
        }
        // Checked after a caught error as well, since entries added before the bad row remain in
        // the reading.
        for (const auto& entry : reading.trimingList) {
            ASSERT_TRUE(entry);
            for (const auto& slot : entry->plist)
                ASSERT_TRUE(slot.photo);
        }
        ++runs;
    }
    // Guards the test itself: if nearly all inputs failed early, the loop would pass without
    // exercising the sheet reader.
    EXPECT_GT(sheetsRead, 10) << "the inputs no longer reach the sheet reader";
}
