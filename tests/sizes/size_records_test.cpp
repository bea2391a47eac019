/*
 * Checks how a sheet stores a slot's centre, how guide texts and margins end up in a photo size,
 * and which characters text escaping replaces. The values are built directly, with no table
 * reading involved. Each test creates its own objects, so they can run in any order.
 */
#include "sizes/size_records.h"

#include <gtest/gtest.h>

#include "sizes/escape_os.h"

using namespace kadrello::sizes;

TEST(SizeRecords, AddPlistByCenterFlipsYForTheSlotAndTheCaller)
{
    // With height 4.0, a centre at y 1.0 becomes 4.0 - 1.0 = 3.0, and the caller's array is
    // overwritten with it. Only y 2.0, half the height, stays put.
    outPutSizeClass sheet("S", 3.0, 4.0, 0);
    auto photo = makeBuiltinPhotoSize();
    std::array<double, 2> centre{1.0, 1.0};
    sheet.addPlistByCenter(photo, 90, centre);
    EXPECT_EQ(centre, (std::array<double, 2>{1.0, 3.0}));
    ASSERT_EQ(sheet.plist.size(), 1u);
    EXPECT_EQ(sheet.plist[0].centerPos, centre);
    EXPECT_EQ(sheet.plist[0].deg, 90);
    std::array<double, 2> middle{1.5, 2.0};
    sheet.addPlistByCenter(photo, 0, middle);
    EXPECT_EQ(middle[1], 2.0);
}

TEST(SizeRecords, GuideTextsAndMarginFlag)
{
    struct Case { std::string text; std::vector<std::string> guides; };
    // Empty text gives no guides at all, yet a gap between two colons is kept as an empty guide.
    const Case cases[] = {{"", {}}, {"0:4", {"0", "4"}}, {"1.5", {"1.5"}}, {"1::2", {"1", "", "2"}}};
    for (const auto& c : cases) {
        const photoSizeClass photo("p", 3, 4, 1, 0, 0, c.text, c.text);
        EXPECT_EQ(photo.guid_yoko, c.guides) << c.text;
        EXPECT_EQ(photo.guid_tate, c.guides) << c.text;
    }
    for (double margin : {0.0, -0.0, -1.0})
        EXPECT_FALSE(photoSizeClass("p", 3, 4, 1, 0, 0, "", "", margin).margin);
    EXPECT_TRUE(photoSizeClass("p", 3, 4, 1, 0, 0, "", "", 0.3).margin);
}

TEST(EscapeOs, ReplacesReservedCharactersWithLookAlikes)
{
    struct Case { std::string text, escaped; };
    // The look-alikes are not reserved themselves, so a second pass changes nothing.
    const Case cases[] = {
        {"", ""},
        {"パスポート 35×45", "パスポート 35×45"},
        {"原寸/コピー", "原寸／コピー"},
        {"*/\\:?\"<>|", "＊／￥：？″＜＞｜"},
        {" .a\t\x01 ", " .a\t\x01 "},
        {"＊／", "＊／"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeOs(c.text), c.escaped) << c.text;
        EXPECT_EQ(escapeOs(escapeOs(c.text)), c.escaped) << c.text;
    }
}
