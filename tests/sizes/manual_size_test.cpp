/*
 * Checks the manual size entry from the typed texts to the finished catalogue entry.
 * checkfreeSetting receives the unit and five texts and returns an error flag with a message; the
 * tables here fix which item is reported first, and whether the message speaks of the form or of
 * the range. The later tests cover the two number parsers by themselves and the entry that
 * makeManualEntry builds from valid texts.
 */
#include "sizes/manual_size.h"

#include <gtest/gtest.h>

using namespace kadrello::sizes;

TEST(ManualSize, ValidationMessagesNameTheFirstFaultyItem)
{
    const std::string mm = "mm（ﾐﾘﾒｰﾄﾙ）";
    const std::string px = "ﾋﾟｸｾﾙ";
    const std::string all = "すべての項目を入力してください。";
    // The expected messages for a faulty form differ in the lead sentence alone; the item and its
    // range are passed in.
    const auto pxMessage = [](const std::string& item) { return "ピクセルは正の整数で入力してください。（" + item + "）"; };
    const auto mmMessage = [](const std::string& item) { return "ミリメートルは正の小数で入力してください。（" + item + "）"; };
    struct Case { std::string unit, w, h, m, f, t, message; };
    // The texts stand in the order width, height, margin, head size, distance from top to crown.
    // An empty text anywhere wins over a faulty form elsewhere: with width "abc" and an empty last
    // text the answer is still the request to fill in everything. The units also differ in what
    // they accept: "+35" and " 0 " pass as millimetres, while "+35" and " 3 " are refused as
    // pixels. 1e-400 underflows to zero and is a valid margin, but 1e400 overflows and counts as a
    // faulty form.
    const Case cases[] = {
        {mm, "35", "45", "0", "32", "3", ""},
        {px, "600", "800", "0", "500", "060", ""},
        {mm, "", "45", "0", "32", "3", all},
        {px, "abc", "45", "0", "32", "", all},
        {px, "35.5", "45", "0", "32", "3", pxMessage("幅：10～5000ピクセル")},
        {px, "abc", "1.5", "0", "32", "3", pxMessage("幅：10～5000ピクセル")},
        {mm, "35", "45", "0", "3,2", "3", mmMessage("顔のサイズ：1～45mm、高さ以下")},
        {mm, "35", "45", "-1", "32", "3", mmMessage("マージン：0～50mm")},
        {px, "35", "45", "-1", "32", "3", pxMessage("マージン：0～500ピクセル")},
        {mm, "+35", "4.5e1", " 0 ", "32.", "3", ""},
        {px, "+35", "45", "0", "32", "3", pxMessage("幅：10～5000ピクセル")},
        {px, "35", "2e1", "0", "32", "3", pxMessage("高さ：10～5000ピクセル")},
        {px, "35", "45", " 3 ", "32", "3", pxMessage("マージン：0～500ピクセル")},
        {mm, "35", "45", "0", "32", "inf", mmMessage("天～頭頂：0～45mm、高さ以下")},
        {mm, "nan", "45", "0", "32", "3", mmMessage("幅：1～500mm")},
        {mm, "35", "45", "0", "32", "1e400", mmMessage("天～頭頂：0～45mm、高さ以下")},
        {mm, "35", "45", "1e-400", "32", "3", ""},
        {mm, "1_0", "45", "0", "32", "3", mmMessage("幅：1～500mm")},
        {"", "35", "45", "0", "32", "3", ""},           // an unknown unit text counts as millimetres
        {"", "35.5", "45", "0", "32", "3", ""},
        // a size without width, height or head has no usable crop parameters
        {mm, "0", "45", "0", "32", "3", mmMessage("幅：1～500mm")},
        {mm, "35", "0.0", "2", "32", "3", mmMessage("高さ：1～500mm")},
        {px, "35", "45", "0", "000", "3", pxMessage("顔のサイズ：10～45ピクセル、高さ以下")},
        {mm, "35", "45", "0", "-0", "3", mmMessage("顔のサイズ：1～45mm、高さ以下")},
        {px, "35", "45", "²", "32", "3", pxMessage("マージン：0～500ピクセル")},
        // each item whole before the next: the head size's range follows a height that has passed
        {mm, "35", "1e300", "0", "3,2", "3", "高さは1～500mmの範囲で入力してください。"},
    };
    for (const auto& c : cases) {
        const auto [isError, message] = checkfreeSetting(c.unit, c.w, c.h, c.m, c.f, c.t);
        // The flag and the message must agree: an error has a text, and a valid size has an empty
        // one.
        EXPECT_EQ(isError, !c.message.empty()) << c.w << " " << c.h << " " << c.m << " " << c.f << " " << c.t;
        EXPECT_EQ(message, c.message) << c.w << " " << c.h << " " << c.m << " " << c.f << " " << c.t;
    }
}

// Sizes that no sheet could be printed at: each is refused at its first item outside the range, and the
// message names the range; the edges of the ranges are accepted.
TEST(ManualSize, WhatCannotBePrintedIsRefusedWithItsRange)
{
    const std::string mm = "mm（ﾐﾘﾒｰﾄﾙ）";
    const std::string px = "ﾋﾟｸｾﾙ";
    struct Case { std::string unit, w, h, m, f, t, message; };
    // The upper limit of the head size and of the crown distance is the smaller of the fixed limit
    // and the height. With a height of 4.5 mm, a crown distance of 4.6 is refused and the message
    // says 0 to 4.5 mm; with 800 pixels the head may have at most 800. Where several items are out
    // of range, as in 1000 × 1000 mm, the width is named.
    const Case cases[] = {
        {mm, "363640599.362", "45", "0", "32", "3", "幅は1～500mmの範囲で入力してください。"},
        {mm, "1000", "1000", "0", "32", "3", "幅は1～500mmの範囲で入力してください。"},
        {mm, "1", "10000", "0", "1", "0", "高さは1～500mmの範囲で入力してください。"},
        {mm, "0.001", "45", "0", "32", "3", "幅は1～500mmの範囲で入力してください。"},
        {mm, "35", "0.999", "0", "0.5", "0", "高さは1～500mmの範囲で入力してください。"},
        {mm, "35", "45", "50.5", "32", "3", "マージンは0～50mmの範囲で入力してください。"},
        {mm, "35", "45", "0", "1e-300", "3", "顔のサイズは1～45mm（高さ以下）の範囲で入力してください。"},
        {mm, "35", "45", "0", "45.5", "3", "顔のサイズは1～45mm（高さ以下）の範囲で入力してください。"},
        {mm, "35", "45", "0", "32", "1e300", "天～頭頂は0～45mm（高さ以下）の範囲で入力してください。"},
        {mm, "35", "4.5", "0", "3", "4.6", "天～頭頂は0～4.5mm（高さ以下）の範囲で入力してください。"},
        {px, "9", "800", "0", "500", "60", "幅は10～5000ピクセルの範囲で入力してください。"},
        {px, "600", "5001", "0", "500", "60", "高さは10～5000ピクセルの範囲で入力してください。"},
        {px, "600", "800", "501", "500", "60", "マージンは0～500ピクセルの範囲で入力してください。"},
        {px, "600", "800", "0", "801", "60", "顔のサイズは10～800ピクセル（高さ以下）の範囲で入力してください。"},
        {mm, "1", "1", "0", "1", "0", ""},
        {mm, "500", "500", "50", "500", "500", ""},
        {px, "10", "5000", "500", "10", "5000", ""},
    };
    for (const auto& c : cases) {
        const auto [isError, message] = checkfreeSetting(c.unit, c.w, c.h, c.m, c.f, c.t);
        EXPECT_EQ(isError, !c.message.empty()) << c.w << " " << c.h << " " << c.m << " " << c.f << " " << c.t;
        EXPECT_EQ(message, c.message) << c.w << " " << c.h << " " << c.m << " " << c.f << " " << c.t;
    }
}

// Texts that are no usable number, or a number beyond what a double holds: the message asks for the
// form and names the range as well, as a number outside the range is told.
TEST(ManualSize, AFaultyFormNamesTheRangeToo)
{
    struct Unit {
        std::string text, lead, range;
    };
    // The good values used below, 350, 450, 0, 320 and 30, are in range for both units, so the bad
    // text is the sole reason for a message.
    const Unit units[] = {{"mm（ﾐﾘﾒｰﾄﾙ）", "ミリメートルは正の小数で入力してください。", "1～500mm"},
                          {"ﾋﾟｸｾﾙ", "ピクセルは正の整数で入力してください。", "10～5000ピクセル"}};
    for (const Unit& unit : units)
        for (const char* bad : {"0", "-5", "nan", "inf", "1e309", "-1e309"}) {
            // Zero and negative numbers are treated as a faulty form, not as a number outside the
            // range; so is 1e309, which exceeds the largest double.
            EXPECT_EQ(checkfreeSetting(unit.text, bad, "450", "0", "320", "30").second,
                      unit.lead + "（幅：" + unit.range + "）")
                << unit.text << " " << bad;
            // The width is valid here, so the check reaches the height and has to name that item
            // instead.
            EXPECT_EQ(checkfreeSetting(unit.text, "350", bad, "0", "320", "30").second,
                      unit.lead + "（高さ：" + unit.range + "）")
                << unit.text << " " << bad;
        }
}

TEST(ManualSize, NumberForms)
{
    // Leading zeros and full-width digits are accepted; a sign, a decimal point or a space is not.
    for (const char* yes : {"0", "007", "3", "３"})
        EXPECT_TRUE(is_positive_integer(yes)) << yes;
    for (const char* no : {"", "-1", "+2", "1.0", " 3", "a"})
        EXPECT_FALSE(is_positive_integer(no)) << no;
    // The decimal form is wider: a plus sign, an exponent, a bare leading or trailing point and
    // surrounding spaces, the ideographic space included, are accepted. "-0" passes because its
    // value is not below zero.
    for (const char* yes : {"0", "-0", "2.", ".5", "+2", "2e1", "2E-1", " 3 ", "\u30003\u3000"})
        EXPECT_TRUE(is_positive_float(yes)) << yes;
    // A point or an exponent without digits is no number, and neither is a byte that is not valid
    // UTF-8.
    for (const char* no : {"", "-1", ".", "e1", "1e", "1e+", "inf", "nan", "1,5", "1 5", "0x10", "\xff"})
        EXPECT_FALSE(is_positive_float(no)) << no;
}

TEST(ManualSize, EntryUsesTheBasicSizeFormulas)
{
    // The first text is the unit label shown to the user, the second the short unit; the five
    // numbers follow in the order used by checkfreeSetting.
    ManualSizeTexts texts{"mm（ﾐﾘﾒｰﾄﾙ）", "mm", "35", "45", "0", "32", "4"};
    EXPECT_EQ(manualSizeName(texts), "35×45_m0_fs32_tm4");
    auto entry = makeManualEntry(texts);
    EXPECT_EQ(entry->name, "35×45_m0_fs32_tm4");
    EXPECT_EQ(entry->is_kihon, 1);
    const photoSizeClass& photo = *entry->plist[0].photo;
    // Exact comparison is intended: a manual size must give the same doubles as a table size with
    // the same measures.
    EXPECT_EQ(photo.zoom_hosei, 1.1099549080241093);
    EXPECT_EQ(photo.y_hosei, 5.204280050985813);
    EXPECT_FALSE(photo.margin);
    // The guides are in centimetres: the vertical one halves the 3.5 cm width, and the horizontal
    // ones mark the crown at 0.4 and the chin at 0.4 + 3.2 = 3.6.
    EXPECT_EQ(photo.guid_tate, (std::vector<std::string>{"1.75"}));
    EXPECT_EQ(photo.guid_yoko, (std::vector<std::string>{"0.4", "3.6"}));
    // the pixel mode follows the unit label, not the name
    texts.show_unit = "px";
    // In pixel mode the centimetre value is scaled by 0.1, so 35 becomes 3.5 and then 0.35. The
    // expected value repeats the two steps in that order because another order could round
    // differently.
    EXPECT_EQ(makeManualEntry(texts)->w, (35.0 / 10) * 0.1);
}
