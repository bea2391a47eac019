/*
 * Writes size tables and resolution lists into a settings folder, loads them, and compares the
 * catalogue, message and code that come back. Loader keeps its request, catalogue and resolution
 * list between loads, so a test can load once, spoil a file or alter the request, and see what a
 * second load left alone. GoodSettings supplies the valid files such a test starts from. The last
 * test loads the shipped tables and checks their geometry with helpers that compute each print's
 * place on the sheet and the head's place on the photo.
 */
#include "sizes/size_loader.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include "sizes/output_selection.h"
#include "sizes/support/size_fixtures.h"

using namespace kadrello;
using namespace kadrello::sizes;
namespace fs = std::filesystem;

namespace {

// Size A has no margin and B has one of 2 mm; the last two fields are left empty in both rows.
const std::string kBasic = "名前,幅,高さ,マージン,顔,天,横,縦\r\nA,30,40,0,25,3,,\r\nB,35,45,2,34,4,,\r\n";
// After the five leading fields, a slot takes five more, beginning with the name of a basic size
// and the rotation. The sheet S thus refers to A and B, which must exist in the basic table.
const std::string kSheets = "名前,幅,高さ,背景,文字\r\nS,89,127,,,A,0,20,30,,B,90,60,30,\r\n";

std::vector<std::string> names(const TrimingList& list)
{
    std::vector<std::string> out;
    for (const auto& entry : list)
        out.push_back(entry->name);
    return out;
}

struct Loader {
    explicit Loader(const test::SettingsFixture& fixture)
    {
        // Only the folder and the set name are filled in; the manual texts stay empty until a test
        // sets them.
        request.setting_path = fixture.settingPath();
        request.current_setting = fixture.setName();
    }
    // The catalogue and the resolution list are passed in and updated in place, which makes them
    // the state that a failed load must not damage.
    SizeLoadResult load() { return loadSizeCatalogue(request, catalogue, dpi_settings); }

    SizeLoadRequest request;
    SizeCatalogue catalogue;
    std::vector<std::string> dpi_settings;
};

// A settings folder holding a good size set and a resolution list.
struct GoodSettings : test::SettingsFixture {
    // The set name can be chosen, but the tables and the resolution list are the same for every
    // test, so expected names and sizes can be written out.
    explicit GoodSettings(std::string setName = "基本設定") : test::SettingsFixture(std::move(setName))
    {
        writeBasic(kBasic);
        writeSheets(kSheets);
        writeSettingFile("dpi.txt", "300\n600\n");
    }
};

}  // namespace

TEST(SizeLoader, LoadsASizeSetInMenuOrder)
{
    GoodSettings settings;
    Loader loader(settings);
    const SizeLoadResult result = loader.load();
    EXPECT_TRUE(result.result_flag);
    EXPECT_EQ(result.e_mess, "");
    EXPECT_FALSE(result.e_mode);
    EXPECT_FALSE(result.output);
    const TrimingList& list = loader.catalogue.trimingList;
    // The built-in size comes first, then the basic sizes and the sheets in table order, and the
    // uncut actual size last. Other code relies on positions: the default output, for instance, is
    // the second entry.
    EXPECT_EQ(names(list), (std::vector<std::string>{"sys_3cm×4cm", "A", "B", "S", "カットしない【原寸】"}));
    EXPECT_EQ(list[0]->plist[0].photo->zoom_hosei, 0.909850746268657);
    // A basic size has one slot at the middle of its own area: half of 3 × 4 cm.
    EXPECT_EQ(list[0]->plist[0].centerPos, (std::array<double, 2>{1.5, 2.0}));
    const photoSizeClass& actual = *list.back()->plist[0].photo;
    EXPECT_EQ(actual.zoom_hosei, 0.7);
    EXPECT_EQ(actual.y_hosei, -8.29697916);
    EXPECT_EQ(actual.guid_yoko, (std::vector<std::string>{"0", "4"}));
    EXPECT_EQ(loader.catalogue.text_setting.notrim_mini_text, "(原寸)");
    EXPECT_EQ(loader.catalogue.dpi_setting_org, (std::vector<std::string>{"300dpi", "600dpi"}));
    // The first load fills the selector's list as well as the catalogue's own copy.
    EXPECT_EQ(loader.dpi_settings, loader.catalogue.dpi_setting_org);
}

TEST(SizeLoader, TablesAreFoundByPatternAndSetNamesLiterally)
{
    // a root stored with a decomposed voiced mark, a set name with pattern characters, and tables whose
    // names only start with the kind
    test::SettingsFixture settings("[a]*");
    // The name ends up as different bytes from the usual composed spelling, so a plain path lookup
    // would miss the folder.
    const fs::path decomposed = settings.settingPath() / "トリミンク\u3099設定";
    fs::rename(settings.settingPath() / "トリミング設定", decomposed);
    test::writeFile(decomposed / "[a]*" / "基本.csv", test::toShiftJis(kBasic));
    test::writeFile(decomposed / "[a]*" / "bg.jpg", "jpeg");
    // The name has a space and a year after the kind, and the row refers to bg.jpg without a
    // folder.
    test::writeFile(decomposed / "[a]*" / "多面 2024.csv",
                    test::toShiftJis("h\r\nS,89,127,bg.jpg,,A,0,20,30,\r\n"));
    settings.writeSettingFile("dpi.txt", "300");
    Loader loader(settings);
    ASSERT_TRUE(loader.load().result_flag);
    // the background is looked up in the folder where the tables were found
    EXPECT_EQ(loader.catalogue.trimingList[3]->imgFilePath, (decomposed / "[a]*" / "bg.jpg").string());

    // Table names may be matched by their beginning, but set names may not: "[a]" is the beginning
    // of the existing "[a]*" and must still count as missing.
    loader.request.current_setting = "[a]";
    EXPECT_EQ(loader.load().e_mess, "list index out of range");
}

TEST(SizeLoader, FailedLoadLeavesThePreviousCatalogue)
{
    GoodSettings settings;
    Loader loader(settings);
    ASSERT_TRUE(loader.load().result_flag);
    // The copy shares its entries with the catalogue, so the comparison below also detects a list
    // that was rebuilt with equal contents.
    const SizeCatalogue before = loader.catalogue;

    struct Case { std::string what; std::function<void()> spoil; std::string message; int code; };
    // Each case damages one thing and names the exact message. In the character case the header
    // "h\r\n" takes three bytes, so the unreadable one is the fourth. The bad sheet refers to X,
    // which the basic table lacks. The oversized table has 16777217 bytes, one more than 16 MB.
    const Case cases[] = {
        {"no sheet table", [&] { fs::remove(settings.setFolder() / "多面サイズ.csv"); }, "list index out of range", 1},
        {"capital extension", [&] { fs::rename(settings.setFolder() / "基本サイズ.csv", settings.setFolder() / "基本サイズ.CSV"); },
         "list index out of range", 1},
        {"blank line", [&] { settings.writeBasic(kBasic + "\r\nC,30,40,0,25,3,,\r\n"); }, "list index out of range", 1},
        {"cp932 only character", [&] { test::writeFile(settings.setFolder() / "基本サイズ.csv", "h\r\n\x87\x40,30,40,0,25,3,,\r\n"); },
         "「基本設定」の基本サイズのファイル[基本サイズ.csv]にShift_JIS として読めないバイトがあります（4バイト目）", 1},
        {"bad sheet", [&] { settings.writeSheets("h\r\nS,89,127,,,X,0,1,1,\r\n"); },
         "「基本設定」の多面サイズ [S] 第1_回転で指定された[X]は基本サイズに存在していません", 1},
        {"unknown set", [&] { loader.request.current_setting = "無い設定"; }, "list index out of range", 1},
        // Neither is waited on nor read into memory.
        {"fifo sheet table", [&] {
             // mkfifo fails on an existing path, so the regular file has to go first.
             fs::remove(settings.setFolder() / "多面サイズ.csv");
             // Opening a FIFO for reading normally blocks until a writer comes; a loader that did
             // so would hang the test here.
             ASSERT_EQ(::mkfifo((settings.setFolder() / "多面サイズ.csv").c_str(), 0600), 0);
         }, "「基本設定」の多面サイズのファイル[多面サイズ.csv]を開けません", 1},
        {"basic table past 16 MB", [&] { fs::resize_file(settings.setFolder() / "基本サイズ.csv", (16 << 20) + 1); },
         "「基本設定」の基本サイズのファイル[基本サイズ.csv]を開けません", 1},
    };
    for (const auto& c : cases) {
        fs::remove(settings.setFolder() / "多面サイズ.csv");  // a FIFO left there would hold the writing
        // The tables and the set name are put back before the damage is done, so no case inherits
        // the fault of the one before it.
        settings.writeBasic(kBasic);
        settings.writeSheets(kSheets);
        loader.request.current_setting = settings.setName();
        c.spoil();
        const SizeLoadResult result = loader.load();
        EXPECT_FALSE(result.result_flag) << c.what;
        EXPECT_EQ(result.e_mess, c.message) << c.what;
        // Code 1 stands for a size set that could not be loaded; the resolution list and the
        // manual size have codes of their own.
        EXPECT_EQ(result.e_mode, c.code) << c.what;
        EXPECT_EQ(loader.catalogue.trimingList, before.trimingList) << c.what;
    }
}

TEST(SizeLoader, TextSettingNamesTheActualSizeEntry)
{
    struct Case { std::string bytes, notrim; };
    // The first line that is not blank names the entry. Spaces around it are cut off, the
    // ideographic one included, and the half-width colon and slash become full-width. Without such
    // a line the default name stays.
    const Case cases[] = {
        {"\n\u3000 \r\n 原寸:そのまま/コピー \nnext\n", "原寸：そのまま／コピー"},
        {"", "カットしない【原寸】"},
        {" \n\t\n", "カットしない【原寸】"},
        {"\xff\xfe bad", "カットしない【原寸】"},  // not UTF-8: the file is ignored
    };
    for (const auto& c : cases) {
        GoodSettings settings;
        settings.writeSettingFile("text_setting.txt", c.bytes);
        Loader loader(settings);
        test::StdoutCapture capture;
        ASSERT_TRUE(loader.load().result_flag);
        const std::string printed = capture.finish();
        EXPECT_EQ(loader.catalogue.text_setting.notrim, c.notrim);
        EXPECT_EQ(loader.catalogue.trimingList.back()->name, c.notrim);
        // A notice is printed for the file that is not UTF-8 and for no other; an empty file is
        // accepted silently.
        EXPECT_EQ(printed.empty(), c.bytes.find('\xff') == std::string::npos) << printed;
    }
}

TEST(SizeLoader, ResolutionList)
{
    const std::string generic = "dpi設定を読み込めませんでした。";
    struct Case { std::optional<std::string> bytes; std::vector<std::string> dpi; std::string message; };
    // Blank lines are skipped, a lone carriage return also ends a line, and leading zeros and
    // full-width digits are normalised, so "0300\r３００" gives 300dpi twice. The faulty line is
    // quoted without its surrounding spaces. 4294967596 is 2^32 + 300 and would turn into an
    // acceptable 300 if it were cut to 32 bits.
    const Case cases[] = {
        {"300\n\n600\n", {"300dpi", "600dpi"}, ""},
        {" 350 \r\n", {"350dpi"}, ""},
        {"0300\r３００", {"300dpi", "300dpi"}, ""},
        {"300dpi", {}, generic + "整数以外が入っています\n[300dpi]の行"},
        {"300\n abc ", {}, generic + "整数以外が入っています\n[abc]の行"},
        {"-300", {}, generic + "整数以外が入っています\n[-300]の行"},
        {"²", {}, generic},
        {std::nullopt, {}, generic},
        {"\xff", {}, generic},
        // what a JPEG header carries: 1 to 65535, judged before the line becomes a number
        {"1\n65535\n", {"1dpi", "65535dpi"}, ""},
        {"000065535", {"65535dpi"}, ""},
        {"300\n0", {}, generic + "1～65535以外の値が入っています\n[0]の行"},
        {"000", {}, generic + "1～65535以外の値が入っています\n[000]の行"},
        {"65536", {}, generic + "1～65535以外の値が入っています\n[65536]の行"},
        {"4294967596", {}, generic + "1～65535以外の値が入っています\n[4294967596]の行"},
        {"2147483648", {}, generic + "1～65535以外の値が入っています\n[2147483648]の行"},
        {"99999999999999999999", {}, generic + "1～65535以外の値が入っています\n[99999999999999999999]の行"},
        // an empty list leaves the selector without its first value
        {"", {}, generic + "解像度が1行もありません"},
        {"\n \n", {}, generic + "解像度が1行もありません"},
    };
    for (const auto& c : cases) {
        GoodSettings settings;
        // A case without bytes stands for a missing file, which differs from an empty one: the
        // empty file gets the message about having no line.
        if (c.bytes)
            settings.writeSettingFile("dpi.txt", *c.bytes);
        else
            fs::remove(settings.settingPath() / "dpi.txt");
        // A new Loader starts with an empty resolution list; with a filled one the file would not
        // be read.
        Loader loader(settings);
        const SizeLoadResult result = loader.load();
        EXPECT_EQ(result.e_mess, c.message) << c.bytes.value_or("(no file)");
        // Code 2 marks a fault in the resolution list, and a successful load has no code.
        EXPECT_EQ(result.e_mode, c.message.empty() ? std::nullopt : std::optional<int>(2));
        // One bad line rejects the whole file: "300" followed by "abc" leaves no 300dpi behind.
        EXPECT_EQ(loader.dpi_settings, c.dpi);
        EXPECT_EQ(loader.catalogue.dpi_setting_org, c.dpi);
    }
}

TEST(SizeLoader, ResolutionsAreReadOnlyWhileTheSelectorIsEmpty)
{
    GoodSettings settings;
    Loader loader(settings);
    ASSERT_TRUE(loader.load().result_flag);
    settings.writeSettingFile("dpi.txt", "abc");
    // The selector now holds a value, so the spoiled file must not make the load fail. The
    // catalogue keeps the resolutions of the first load.
    loader.dpi_settings = {"254dpi"};
    ASSERT_TRUE(loader.load().result_flag);
    EXPECT_EQ(loader.dpi_settings, (std::vector<std::string>{"254dpi"}));
    EXPECT_EQ(loader.catalogue.dpi_setting_org, (std::vector<std::string>{"300dpi", "600dpi"}));
}

TEST(SizeLoader, ManualSize)
{
    GoodSettings settings;
    Loader loader(settings);
    // This set name selects the typed size instead of a folder of tables.
    loader.request.current_setting = "手動設定";
    loader.request.manual = {"mm（ﾐﾘﾒｰﾄﾙ）", "mm", "35", "45", "2", "32", "3"};
    SizeLoadResult result = loader.load();
    ASSERT_TRUE(result.result_flag);
    // The name of the new entry is returned so that the caller can select it; a load from tables
    // returns none.
    EXPECT_EQ(result.output, "35×45_m2_fs32_tm3");
    const TrimingList& list = loader.catalogue.trimingList;
    // The typed size stands alone after the built-in one, without sheets and without the
    // actual-size entry.
    ASSERT_EQ(names(list), (std::vector<std::string>{"sys_3cm×4cm", "35×45_m2_fs32_tm3"}));
    const photoSizeClass& photo = *list[1]->plist[0].photo;
    // The margin is added on both sides: 35 + 2 × 2 = 39 mm, or 3.9 cm, and 45 + 4 = 49 mm for the
    // height.
    EXPECT_EQ(photo.w, 3.9);
    EXPECT_EQ(photo.h, 4.9);
    EXPECT_EQ(photo.zoom_hosei, 1.0193463441037736);
    EXPECT_EQ(photo.y_hosei, 2.7386245366196036);
    // The outer guides mark the margins and the middle one the centre. 3.6999999999999997 is what
    // 3.9 - 0.2 gives in double precision.
    EXPECT_EQ(photo.guid_tate, (std::vector<std::string>{"0.2", "1.95", "3.6999999999999997"}));
    // From the top: the margin at 0.2, the crown at 0.2 + 0.3, the chin 3.2 further down, and the
    // lower margin at 4.9 - 0.2.
    EXPECT_EQ(photo.guid_yoko, (std::vector<std::string>{"0.2", "0.5", "3.7", "4.7"}));
    EXPECT_EQ(list[1]->plist[0].centerPos, (std::array<double, 2>{1.95, 2.45}));

    loader.request.manual = {"ﾋﾟｸｾﾙ", "px", "600", "800", "0", "500", "60"};
    ASSERT_TRUE(loader.load().result_flag);
    EXPECT_EQ(loader.catalogue.trimingList[1]->px_mode, "px");
    // 600 pixels are stored as 600 / 10 × 0.1 = 6.0, so a pixel size goes through the same fields
    // as a centimetre size.
    EXPECT_EQ(loader.catalogue.trimingList[1]->w, 6.0);
    EXPECT_EQ(loader.catalogue.trimingList[1]->h, 8.0);
    const TrimingList before = loader.catalogue.trimingList;

    // Empty texts are refused with code 4, and the pixel size loaded just before stays in the
    // catalogue.
    loader.request.manual = ManualSizeTexts{};
    result = loader.load();
    EXPECT_FALSE(result.result_flag);
    EXPECT_EQ(result.e_mess, "手動設定が無い");
    EXPECT_EQ(result.e_mode, 4);
    EXPECT_FALSE(result.output);
    EXPECT_EQ(loader.catalogue.trimingList, before);
}

namespace {

// A slot's rectangle on its sheet, y counted from the bottom edge as the slot stores it.
struct Footprint {
    double left, right, bottom, top;
};

// Turns a slot's centre and rotation into edges, in the unit of the sheet.
Footprint footprint(const photoSlot& slot)
{
    // At 90 or 270 degrees the photo lies on its side, so width and height change places: a 3.5 ×
    // 4.5 photo covers 4.5 across and 3.5 up. At 0 or 180 degrees they stay.
    const bool across = slot.deg % 180 != 0;
    const double w = across ? slot.photo->h : slot.photo->w;
    const double h = across ? slot.photo->w : slot.photo->h;
    return {slot.centerPos[0] - w / 2, slot.centerPos[0] + w / 2, slot.centerPos[1] - h / 2,
            slot.centerPos[1] + h / 2};
}

// Two rectangles overlap when they share a stretch in both directions. The tolerance lets
// neighbours touch along an edge, even when rounding moves that edge slightly.
bool overlap(const Footprint& a, const Footprint& b)
{
    return std::min(a.right, b.right) - std::max(a.left, b.left) > 1e-9 &&
           std::min(a.top, b.top) - std::max(a.bottom, b.bottom) > 1e-9;
}

// Where the automatic placement puts the head on a print, in mm: the head frame shows the head over
// 0.6406666667 of its height at zoom_hosei 1 with the crown at (1.65 − 1.377 × zoom_hosei) / 3.3 of its
// height below its top, moved down by y_hosei per cent of the print. `crown` counts from the photo's top
// edge inside the margin.
struct HeadOnPrint {
    double head, crown;
};

// For 35 × 45 mm without a margin, zoom_hosei 1.10995 and y_hosei 2.98206, the head is 1.10995 ×
// 0.64067 × 45 = 32 mm. The crown lies at (0.03685 + 0.02982) × 45 = 3 mm, which are the head size
// and distance that these parameters were computed from.
HeadOnPrint headOnPrint(const photoSizeClass& photo, double marginMm)
{
    // photo.h is in centimetres and includes the margins, so the margin is taken off the crown's
    // distance at the end.
    const double heightMm = photo.h * 10;
    const double crownFromTop = (1.65 - (1.65 - 0.273) * photo.zoom_hosei) / 3.3 + photo.y_hosei / 100;
    return {photo.zoom_hosei * 0.6406666667 * heightMm, crownFromTop * heightMm - marginMm};
}

// Every basic size of the table (the six entries after the built-in one) keeps the head inside the
// photo; the sizes with official rules keep to them.
void expectHeadsWithinPublishedLimits(const TrimingList& list, double marginMm)
{
    struct Published {
        const char* name;
        double headMin, headMax, crownMin, crownMax;
    };
    const Published published[] = {
        {"パスポート・マイナンバーカード 35×45", 32, 36, 2, 6},  // Japanese passport and My Number card
        {"アメリカビザ 50×50", 25.4, 34.9, 0, 50},              // 2 × 2 in, head 1 to 1 3/8 in
    };
    int checked = 0;
    // Index 0 is the built-in size, which does not come from the table. at() throws if the list is
    // too short, where plain indexing would be undefined.
    for (std::size_t i = 1; i <= 6; ++i) {
        const photoSizeClass& photo = *list.at(i)->plist.at(0).photo;
        const HeadOnPrint at = headOnPrint(photo, marginMm);
        EXPECT_GE(at.crown, 0) << photo.name;
        // The chin must stay above the lower margin, so both margins are taken off the height.
        EXPECT_LE(at.crown + at.head, photo.h * 10 - 2 * marginMm) << photo.name;
        for (const Published& rule : published) {
            if (photo.name != rule.name)
                continue;
            // Counting the matches guards against a renamed size: its rule would otherwise be
            // skipped and the test would still pass.
            ++checked;
            EXPECT_GE(at.head, rule.headMin - 1e-9) << photo.name;
            EXPECT_LE(at.head, rule.headMax + 1e-9) << photo.name;
            EXPECT_GE(at.crown, rule.crownMin - 1e-9) << photo.name;
            EXPECT_LE(at.crown, rule.crownMax + 1e-9) << photo.name;
        }
    }
    EXPECT_EQ(checked, 2);
}

}  // namespace

TEST(SizeLoader, ShippedSizeSetsLoad)
{
    for (const char* folder : {"setting", "setting2"}) {
        test::SettingsFixture settings;
        // The shipped tables have short names and are copied under the names by which the loader
        // recognises the two kinds.
        fs::copy_file(test::resourceFile(std::string(folder) + "/k.csv"), settings.setFolder() / "基本サイズ.csv");
        fs::copy_file(test::resourceFile(std::string(folder) + "/f.csv"), settings.setFolder() / "多面サイズ.csv");
        settings.writeSettingFile("dpi.txt", "300\n600\n");
        Loader loader(settings);
        const SizeLoadResult result = loader.load();
        ASSERT_TRUE(result.result_flag) << folder << ": " << result.e_mess;
        const TrimingList& list = loader.catalogue.trimingList;
        // The built-in size, six basic sizes, seven sheets and the actual-size entry make 15.
        ASSERT_EQ(list.size(), 1u + 6u + 7u + 1u) << folder;
        // The two shipped sets differ in their margin: "setting" adds 2 mm on each side, which
        // makes the 35 mm passport photo 3.9 cm wide.
        const bool withMargin = std::string(folder) == "setting";
        const photoSizeClass& passport = *list[1]->plist[0].photo;
        EXPECT_EQ(passport.w, withMargin ? 3.9 : 3.5);
        EXPECT_EQ(passport.margin, withMargin);
        for (const auto& entry : list) {
            // Basic sizes hold a single photo and are no sheets, so the placement checks do not
            // apply to them.
            if (entry->is_kihon == 1)
                continue;
            // every photo lies on the L-size sheet, and no two photos overlap
            EXPECT_EQ(entry->w, 8.9);
            std::vector<Footprint> placed;
            for (const auto& slot : entry->plist) {
                const Footprint f = footprint(slot);
                EXPECT_GE(f.left, -1e-9) << entry->name;
                EXPECT_LE(f.right, entry->w + 1e-9) << entry->name;
                EXPECT_GE(f.bottom, -1e-9) << entry->name;
                EXPECT_LE(f.top, entry->h + 1e-9) << entry->name;
                // A photo is compared with those placed before it, which covers each pair on the
                // sheet once.
                for (const Footprint& other : placed)
                    EXPECT_FALSE(overlap(f, other)) << entry->name;
                placed.push_back(f);
            }
        }
        EXPECT_EQ(getTboxinfo(list, list[1]->name)->name, "パスポート・マイナンバーカード 35×45");
        // The margin is given in millimetres here, although the sizes in the catalogue are in
        // centimetres.
        expectHeadsWithinPublishedLimits(list, withMargin ? 2.0 : 0.0);
    }
}
