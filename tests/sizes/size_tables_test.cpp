/*
 * Feeds short CSV rows to the basic size reader and the sheet reader, then checks the records they
 * build or the exact message they throw. Both readers add to one SizeSetReading: the basic table
 * fills the photo sizes by name, and the sheet table then looks its slots up there, so the basic
 * table has to be read first. The helpers put the header line in front of the rows and turn a
 * failure into plain text, which lets good and bad rows share one list of cases.
 */
#include "sizes/size_tables.h"

#include <gtest/gtest.h>

#include "core/text_codec.h"
#include "sizes/size_errors.h"
#include "support/test_support.h"

using namespace kadrello;
using namespace kadrello::sizes;

namespace {

const std::string kBasicHeader = "サイズ名,幅,高さ,マージン,顔,天,横罫線,縦罫線\r\n";
const std::string kSheetHeader = "シート名,幅,高さ,背景,文字\r\n";

// The readers treat the first record as a header and build no size from it, so the header line
// must be there or the first row of a test would be lost.
SizeSetReading readBasic(const std::string& rows)
{
    SizeSetReading reading;
    reading.setName = "基本設定";
    readBasicSizeTable(readTableRecords(decodeUtf8(kBasicHeader + rows)), reading);
    return reading;
}

// Returns "(read)" when the rows are accepted, so success can be listed like a message. An
// exception of another type is not caught here and fails the test.
std::string basicFailure(const std::string& rows)
{
    try {
        readBasic(rows);
    } catch (const SizeTableError& e) {
        return e.what();
    }
    return "(read)";
}

// One size in millimetres and one in pixels, so that sheets of either unit find a partner. They
// take the first two places in trimingList, which is why the sheets in the tests below start at
// index 2.
const std::string kBasicSizes = "A,35,45,2,34,4,,\r\nP_px,600,800,0,500,60,,\r\n";

SizeSetReading readSheets(const std::string& rows, const std::filesystem::path& setFolder = "/nonexistent")
{
    // The basic sizes go into the same reading first, because a slot naming A or P_px is resolved
    // against them.
    SizeSetReading reading = readBasic(kBasicSizes);
    readSheetTable(readTableRecords(decodeUtf8(kSheetHeader + rows)), setFolder, reading);
    return reading;
}

std::string sheetFailure(const std::string& rows, const std::filesystem::path& setFolder = "/nonexistent")
{
    try {
        readSheets(rows, setFolder);
    } catch (const SizeTableError& e) {
        return e.what();
    }
    return "(read)";
}

}  // namespace

TEST(BasicSizeTable, RowBecomesPhotoSizeAndSinglePhotoEntry)
{
    const SizeSetReading reading = readBasic("L,89,127,3,30,10,20:50,44.5\r\nW_Px,600,800,0,500,60,,\r\n");
    ASSERT_EQ(reading.trimingList.size(), 2u);
    const outPutSizeClass& entry = *reading.trimingList[0];
    EXPECT_EQ(entry.name, "L");
    // Millimetres are divided by 10 and the margin is added on both sides: 8.9 + 2 × 0.3 = 9.5
    // wide and 12.7 + 2 × 0.3 = 13.3 high, the latter with the rounding of doubles.
    EXPECT_EQ(entry.w, 9.5);
    EXPECT_EQ(entry.h, 13.299999999999999);
    EXPECT_EQ(entry.is_kihon, 1);
    EXPECT_FALSE(entry.imgFilePath);
    EXPECT_FALSE(entry.strInfo);
    ASSERT_EQ(entry.plist.size(), 1u);
    EXPECT_EQ(entry.plist[0].deg, 0);
    // The single photo sits in the middle of its own sheet. The y value is written as a
    // subtraction because the comparison is exact and has to repeat the rounding of height minus
    // half the height.
    EXPECT_EQ(entry.plist[0].centerPos, (std::array<double, 2>{4.75, 13.299999999999999 - 6.6499999999999995}));
    const photoSizeClass& photo = *entry.plist[0].photo;
    // The entry and the name table hold the same photo object, not two equal ones.
    EXPECT_EQ(&photo, reading.pSClassList.at("L").get());
    EXPECT_EQ(photo.zoom_hosei, 0.352076862272685);
    EXPECT_EQ(photo.y_hosei, -25.534356656759677);
    EXPECT_TRUE(photo.margin);
    EXPECT_EQ(photo.px_mode, "mm");
    // Listed guides are shifted by the margin and framed by the two print edges: 44.5 mm gives
    // 4.45 + 0.3 = 4.75, between 0.3 and 9.5 - 0.3 = 9.2. The guides are text, so the digits
    // themselves must match.
    EXPECT_EQ(photo.guid_tate, (std::vector<std::string>{"0.3", "4.75", "9.2"}));
    EXPECT_EQ(photo.guid_yoko, (std::vector<std::string>{"0.3", "2.3", "5.3", "12.999999999999998"}));

    const photoSizeClass& pixels = *reading.pSClassList.at("W_Px");
    EXPECT_EQ(pixels.px_mode, "px");
    // A name ending in _px, in any case, divides by 100 instead of 10: 600 becomes 6.0.
    EXPECT_EQ(pixels.w, 6.0);
    EXPECT_EQ(pixels.zoom_hosei, 0.9755463058805647);
    // With no guides listed, the crown and the chin are used and no edges are added: 60 / 100 is
    // about 0.6, and the head of 500 below it ends at 5.6.
    EXPECT_EQ(pixels.guid_yoko, (std::vector<std::string>{"0.6000000000000001", "5.6"}));
    EXPECT_EQ(reading.kihon_name_list_for_chk, (std::vector<std::string>{"L", "W_Px"}));
}

TEST(BasicSizeTable, ListedGuidesStartAtTheEdgeWithoutMargin)
{
    const SizeSetReading reading = readBasic("A,30,40,0,25,3,10,15\r\n");
    const photoSizeClass& photo = *reading.pSClassList.at("A");
    EXPECT_FALSE(photo.margin);
    // Without a margin the frame runs from 0.0 to the full width of 3.0, and whole numbers keep
    // their ".0".
    EXPECT_EQ(photo.guid_tate, (std::vector<std::string>{"0.0", "1.5", "3.0"}));
    EXPECT_EQ(photo.guid_yoko, (std::vector<std::string>{"0.0", "1.0", "4.0"}));
}

TEST(BasicSizeTable, HeaderOnlyAndDuplicateNames)
{
    EXPECT_TRUE(readBasic("").trimingList.empty());
    const SizeSetReading reading = readBasic("A,30,40,0,25,3,,\r\nA,35,45,0,34,4,,\r\n");
    ASSERT_EQ(reading.trimingList.size(), 2u);
    EXPECT_EQ(reading.pSClassList.at("A")->w, 3.5);  // the later row wins the name
    // The first entry still holds its own photo of width 3.0 after the name has moved on to the
    // second row, so replacing a name does not alter entries already built.
    EXPECT_EQ(reading.trimingList[0]->plist[0].photo->w, 3.0);
    EXPECT_EQ(reading.kihon_name_list_for_chk.size(), 2u);
}

TEST(BasicSizeTable, BadRowsGiveTheirMessages)
{
    const std::string numberCell = "「基本設定」の基本サイズ [A] にて数値のセルに数値以外があるようです";
    struct Case { std::string rows, message; };
    // Some rows have several faults, and the expected message fixes which check comes first. In
    // "A,x,40" the bad number is met before the missing cells, and with "1::2,5:" the last column
    // is reported before the one to its left. A height of 0 without margin ends in the division
    // message although the crown at 3 is also too low. The crown is held against the height
    // without margins, limit included: at height 40 and margin 2, 40 is read and 40.5 is refused.
    const Case cases[] = {
        {"A,30,40,0,25,3,,", "(read)"},
        {"A,　30,40,0,25,3,,", numberCell},                 // a full-width space is not dropped
        {"A, 30,40,0,25,3,,", "(read)"},                    // a leading blank is
        {"A,３０,40,0,25,3,,", "(read)"},
        {"A,35.,40,0,25,3,,", "(read)"},
        {"A,30,40,0,25,x,,", numberCell},
        {"A,-3,40,0,25,3,,", numberCell},
        {"A,.5,40,0,25,3,,", numberCell},
        {"A,1e2,40,0,25,3,,", numberCell},
        {"A,30 ,40,0,25,3,,", numberCell},
        {"A,,40,0,25,3,,", numberCell},
        {",,,,,,,", "「基本設定」の基本サイズ [] にて数値のセルに数値以外があるようです"},
        {"A,30,40,0,25,3,1::2,5:", "「基本設定」の基本サイズ [A] にて縦罫線にエラーがあります"},
        {"A,30,40,0,25,3,1::2,", "「基本設定」の基本サイズ [A] にて横罫線にエラーがあります"},
        {"A,30,40,0,25,3,1:a,5", "「基本設定」の基本サイズ [A] にて横罫線にエラーがあります"},
        {"A,30,40,0,25,3,", "list index out of range"},
        {"A,x,40", numberCell},                             // cells are checked before the row runs out
        {"A,30,40,0,25,3,,\r\n\r\nB,30,40,0,25,3,,", "list index out of range"},
        {"A,30,40,0,25,3,,\r\n\r\n", "list index out of range"},
        {"A,30,0,0,25,3,,", "float division by zero"},
        {"A,0,40,0,25,3,,", "「基本設定」の基本サイズ [A] にて幅に0は使えません"},
        {"A,30,0,2,25,0,,", "(read)"},   // a photograph of margin only: the crown on its top edge
        {"A,30,0,2,25,3,,", "「基本設定」の基本サイズ [A] にて上端から頭頂までが高さを超えています"},
        // without a head size there is no zoom that brings a head to the print
        {"A,30,40,0,0,3,,", "「基本設定」の基本サイズ [A] にて頭頂からあごまでに0は使えません"},
        {"A_px,300,400,20,0.0,30,,", "「基本設定」の基本サイズ [A_px] にて頭頂からあごまでに0は使えません"},
        {"A,30,40,0,0.001,3,,", "(read)"},
        // a crown below the bottom edge leaves no part of the head on the print
        {"A,30,40,2,25,40,,", "(read)"},
        {"A,30,40,2,25,40.5,,", "「基本設定」の基本サイズ [A] にて上端から頭頂までが高さを超えています"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(basicFailure(c.rows + "\r\n"), c.message) << c.rows;
}

TEST(SheetTable, RowBecomesSheetWithSlotsAndCaption)
{
    const SizeSetReading reading =
        readSheets("S,89,127,,10:20:90:5,A,0,23.5,35,,A,-90,65.5,35,\r\nT_px,890,1270,,10:20:90:5,P_px,270,100,100,\r\n");
    ASSERT_EQ(reading.trimingList.size(), 4u);
    const outPutSizeClass& sheet = *reading.trimingList[2];
    EXPECT_EQ(sheet.name, "S");
    EXPECT_EQ(sheet.w, 8.9);
    EXPECT_EQ(sheet.h, 12.7);
    EXPECT_EQ(sheet.is_kihon, 0);
    // An empty background cell gives an empty path here, while the single-photo entries of the
    // basic table have no value at all.
    EXPECT_EQ(sheet.imgFilePath, std::optional<std::string>(""));
    ASSERT_TRUE(sheet.strInfo);
    // Caption positions are scaled like sizes, 10 mm to 1.0 and 20 mm to 2.0, but y is not flipped
    // as it is for slots. Rotation and size stay as text.
    EXPECT_EQ(sheet.strInfo->x, 1.0);
    EXPECT_EQ(sheet.strInfo->y, 2.0);
    EXPECT_EQ(sheet.strInfo->rotation, "90");
    EXPECT_EQ(sheet.strInfo->size, "5");
    ASSERT_EQ(sheet.plist.size(), 2u);
    EXPECT_EQ(sheet.plist[0].photo, reading.pSClassList.at("A"));
    EXPECT_EQ(sheet.plist[1].deg, -90);
    // The table measures y from the top edge while the slot stores it from the bottom: 35 mm on a
    // sheet 127 mm high becomes 12.7 - 3.5.
    EXPECT_EQ(sheet.plist[1].centerPos, (std::array<double, 2>{6.55, 12.7 - 3.5}));

    const outPutSizeClass& pixels = *reading.trimingList[3];
    EXPECT_EQ(pixels.px_mode, "px");
    EXPECT_EQ(pixels.strInfo->x, 0.1);
    EXPECT_EQ(pixels.strInfo->y, 0.2);
    EXPECT_EQ(pixels.plist[0].deg, 270);
}

// Slots start at the sixth cell and take five cells each: size name, degrees, x, y and one more
// that may be empty. The comma at the end of a row creates that fifth cell, so dropping it drops
// the slot.
TEST(SheetTable, GroupsEndAtTheFirstEmptyOrIncompleteGroup)
{
    // the second group has no name: the third is never read
    auto reading = readSheets("S,89,127,,,A,0,1,1,,,0,1,1,,A,0,1,1,\r\n");
    EXPECT_EQ(reading.trimingList.back()->plist.size(), 1u);
    // a group without its fifth cell does not count; with it, it does
    reading = readSheets("S,89,127,,,A,0,1,1,,A,0,2,2\r\n");
    EXPECT_EQ(reading.trimingList.back()->plist.size(), 1u);
    // a leading blank before a size name is dropped by the reader
    reading = readSheets("S,89,127,,, A,0,1,1,\r\n");
    EXPECT_EQ(reading.trimingList.back()->plist.size(), 1u);
}

TEST(SheetTable, BackgroundIsLookedUpByFileNameInTheSetFolder)
{
    test::TempDir setFolder;
    test::writeFile(setFolder / "bg.png", "png");
    std::filesystem::create_directories(setFolder / "folder.png");
    // Only the last part of the path counts: "sub/bg.png" is found as bg.png directly in the set
    // folder, and no folder named sub exists.
    const auto reading = readSheets("S,89,127,sub/bg.png,,A,0,1,1,\r\n", setFolder.path());
    EXPECT_EQ(reading.trimingList.back()->imgFilePath, (setFolder / "bg.png").string());
    EXPECT_EQ(sheetFailure("S,89,127,sub/none.png,,A,0,1,1,\r\n", setFolder.path()),
              "「基本設定」の多面サイズ [S] にて指定された背景画像[none.png]が存在していません");
    // A directory with a matching name is not accepted as a background; it has to be a file.
    EXPECT_EQ(sheetFailure("S,89,127,folder.png,,A,0,1,1,\r\n", setFolder.path()),
              "「基本設定」の多面サイズ [S] にて指定された背景画像[folder.png]が存在していません");
    // A path ending in a slash has no file name, so the message shows empty brackets even though
    // the set folder itself exists.
    EXPECT_EQ(sheetFailure("S,89,127,../,,A,0,1,1,\r\n", setFolder.path()),
              "「基本設定」の多面サイズ [S] にて指定された背景画像[]が存在していません");
}

TEST(SheetTable, BadRowsGiveTheirMessages)
{
    const std::string lead = "「基本設定」の多面サイズ [S";
    struct Case { std::string row, message; };
    // A photo may hang over the edge as long as part of it stays on the sheet. A is 39 mm wide, so
    // at x 108 its left edge is at 108 - 19.5 = 88.5, inside 89, while at 109 it is at 89.5 and
    // refused. Turned by 90 or -270 it reaches 24.5 mm to each side, so x 113 still passes.
    // Degrees are matched as written, so "+90" and "90.0" fail. Four cells run out of the row,
    // whereas five cells without a slot get the message about missing placements.
    const Case cases[] = {
        {"S,89,127,,,A,0,1,1,", "(read)"},
        {"S,89.,１２７,,,A,0,1,1,", "(read)"},
        {"S,x,127,,,A,0,1,1,", lead + "] にて全体サイズの部分に数値以外のものが入っています"},
        {"S,89,127 ,,,A,0,1,1,", lead + "] にて全体サイズの部分に数値以外のものが入っています"},
        {",,,,", "「基本設定」の多面サイズ [] にて全体サイズの部分に数値以外のものが入っています"},
        {"S,89,0,,,A,0,1,1,", lead + "] にて全体サイズに0は使えません"},
        {"S,89,127,,10:20:90", "list index out of range"},
        {"S,89,127,,10:x:90", lead + "] にて文字入れの部分に誤りがあります"},
        {"S,89,127,,10:20:90:5pt", lead + "] にて文字入れの部分に誤りがあります"},
        {"S,89,127,,10:20:45:5", lead + "] にて文字入れの回転部分に誤りがあります"},
        {"S,89,127,,10:20: 90:5", lead + "] にて文字入れの回転部分に誤りがあります"},
        {"S,89,127,,,X,0,1,1,", lead + "] 第1_回転で指定された[X]は基本サイズに存在していません"},
        {"S,89,127,,,A ,0,1,1,", lead + "] 第1_回転で指定された[A ]は基本サイズに存在していません"},
        {"S,89,127,,,sys_3cm×4cm,0,1,1,", lead + "] 第1_回転で指定された[sys_3cm×4cm]は基本サイズに存在していません"},
        {"S,89,127,,,A,0,1,1,,X,0,1,1,", lead + "] 第2_回転で指定された[X]は基本サイズに存在していません"},
        {"S,89,127,,,A,360,1,1,", lead + "] 第1_回転度数に誤りがあります"},
        {"S,89,127,,,A,+90,1,1,", lead + "] 第1_回転度数に誤りがあります"},
        {"S,89,127,,,A,90.0,1,1,", lead + "] 第1_回転度数に誤りがあります"},
        {"S,89,127,,,A,0,1,-1,", lead + "] 第1_配置座標にエラーがあります"},
        // A is 39 × 49 mm with its margins: a slot with no part on the 89 × 127 sheet prints nothing
        {"S,89,127,,,A,0,108,35,", "(read)"},
        {"S,89,127,,,A,0,109,35,", lead + "] 第1_配置座標の写真が全体サイズの外にあります"},
        {"S,89,127,,,A,0,44.5,152,", lead + "] 第1_配置座標の写真が全体サイズの外にあります"},
        {"S,89,127,,,A,0,113,35,", lead + "] 第1_配置座標の写真が全体サイズの外にあります"},
        {"S,89,127,,,A,90,113,35,", "(read)"},   // turned a quarter, it is 49 mm wide
        {"S,89,127,,,A,-270,113,35,", "(read)"},
        {"S,89,127,,,A,180,113,35,", lead + "] 第1_配置座標の写真が全体サイズの外にあります"},
        {"S,89,127,,,A,90,44.5,150,", lead + "] 第1_配置座標の写真が全体サイズの外にあります"},
        {"S,89,127,,,A,0,1,1,,A,0,200,35,", lead + "] 第2_配置座標の写真が全体サイズの外にあります"},
        {"S,89,127,,,A,0,x,1,", lead + "] 第1_配置座標にエラーがあります"},
        {"S_PX,890,1270,,,A,0,1,1,",
         "「 基本設定」の多面サイズのモードが「px」ですが、その中に「mm」モードのものを配置出来ません。モードを統一してください"},
        {"S,89,127,,,P_px,0,1,1,",
         "「 基本設定」の多面サイズのモードが「mm」ですが、その中に「px」モードのものを配置出来ません。モードを統一してください"},
        {"S,89,127,", "list index out of range"},
        {"", "list index out of range"},
        // a sheet must place at least one photograph
        {"S,89,127,,", lead + "] にて配置が1つもありません"},
        {"S,89,127,,,A,0,1,1", lead + "] にて配置が1つもありません"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sheetFailure(c.row + "\r\n"), c.message) << c.row;
}
