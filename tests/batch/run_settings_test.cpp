// The values a run derives from its snapshot, the work lists, the sheet and caption names, and the
// direction and descriptor helpers.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <vector>

#include "batch/output_files.h"
#include "batch/run_settings.h"
#include "batch/sheet_names.h"
#include "batch/vector_utils.h"
#include "batch/work_list.h"
#include "core/errors.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

using namespace batch;

TEST(RunSettings, ResolutionAndCopiesPerPerson)
{
    EXPECT_EQ(dpiValue("300dpi"), 300);
    EXPECT_EQ(dpiValue("600dpi"), 600);
    EXPECT_EQ(dpiValue("ピクセル指定"), 254);
    EXPECT_EQ(fileDpi("ピクセル指定"), 300);
    EXPECT_EQ(fileDpi("350dpi"), 350);
    EXPECT_EQ(dpiValue("65535dpi"), 65535);
    // beyond a JPEG header's sixteen bits, or wrapping an int into 300
    for (const char* bad : {"dpi", "300 dots", "ピクセル", "0dpi", "65536dpi", "4294967596dpi", "2147483648dpi"})
        EXPECT_THROW(dpiValue(bad), ValueError) << bad;

    EXPECT_EQ(copiesPerPerson("1枚/人"), 1);
    EXPECT_EQ(copiesPerPerson("12枚/人"), 12);
    for (const char* bad : {"0枚/人", "01枚/人", "枚/人", "2枚", "2枚/人 ", "-1枚/人"})
        EXPECT_THROW(copiesPerPerson(bad), ValueError) << bad;
}

TEST(RunSettings, JapanTimestampAndOutputFolderNames)
{
    using namespace std::chrono;
    // 2024-01-31 00:30:05 UTC is 09:30:05 in Japan; 15:00 UTC is already the next day there.
    const sys_seconds morning = sys_days{year{2024} / 1 / 31} + hours(0) + minutes(30) + seconds(5);
    EXPECT_EQ(japanTimestamp(morning), "20240131_093005");
    EXPECT_EQ(japanTimestamp(sys_days{year{2024} / 1 / 31} + hours(15)), "20240201_000000");

    const sizes::TextSetting text;
    EXPECT_EQ(outputFolderName("/photos/class1", "3×4", text, "20240131_093005"), "class1_(3×4)_20240131_093005");
    EXPECT_EQ(outputFolderName("/photos/class1", "a/b:c", text, "T"), "class1_(a／b：c)_T");
    EXPECT_EQ(outputFolderName("/photos/class1", "カットしない【原寸】", text, "T"), "class1_(原寸)_T");

    // A folder named with 100 kana (300 bytes): its name is cut at a character, the size and the run
    // time stay whole, and a number still fits the file system's 255 bytes.
    std::string longFolder;
    for (int i = 0; i < 100; ++i)
        longFolder += "あ";
    const std::string longName = outputFolderName("/photos/" + longFolder, "3×4", text, "20240131_093005");
    EXPECT_TRUE(longName.ends_with("あ_(3×4)_20240131_093005")) << longName;
    EXPECT_EQ((longName.size() - std::string("_(3×4)_20240131_093005").size()) % 3, 0u) << longName;
    EXPECT_LE(longName.size() + std::string("(100000)").size(), 255u);
    EXPECT_TRUE(isRunFolderName(longName + "(1)"));

    EXPECT_EQ(folderPrefix(1, 1), "");
    EXPECT_EQ(folderPrefix(2, 3), "[ﾌｫﾙﾀﾞ2/3] ");
}

// A size name of 300 bytes of kanji, alone longer than a folder name may be: the size's part is cut at a
// character as well, and the run time stays whole, so the start of a later run still recognises the
// folder as a run's and sweeps what a killed run left in it.
TEST(RunSettings, ALongSizeNameKeepsTheRunTimeWhole)
{
    std::string longSize, longFolder;
    for (int i = 0; i < 100; ++i) {
        longSize += "寸";
        longFolder += "あ";
    }
    const std::string stamp = "20240131_093005";
    sizes::TextSetting text;
    text.notrim_mini_text = longSize;
    struct Case {
        std::string folder, size;
    };
    const Case cases[] = {{"class1", longSize}, {longFolder, longSize}, {longFolder, text.notrim}};
    for (const Case& c : cases) {
        const std::string name = outputFolderName("/photos/" + c.folder, c.size, text, stamp);
        EXPECT_LE(name.size(), runFolderNameRoom()) << name;
        const std::string end = (c.size == text.notrim ? "寸_" : "寸)_") + stamp;
        EXPECT_TRUE(name.ends_with(end)) << name;
        EXPECT_TRUE(isRunFolderName(name)) << name;
    }

    TempDir root;
    const std::string name = outputFolderName("/photos/class1", longSize, text, stamp);
    StdoutCapture quiet;  // the second folder's number is noted
    const std::string made = createOutputFolder(root.path(), name);
    const std::string again = createOutputFolder(root.path(), name);
    EXPECT_EQ(again, made + "(1)");
    for (const std::string& folder : {made, again}) {
        const auto file = root / folder / ".kadrello-abcdefghijkl.part";
        writeFile(file, "half a sheet");
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    }
    quiet.finish();
    EXPECT_EQ(sweepStaleRunFolders(root.path(), "faceless"), 2u);
}

TEST(RunSettings, DigitsOfTheSheetCount)
{
    struct Case {
        std::size_t names;
        int copies, slots, digits;
    };
    // 19 names on 2 slots fill 10 sheets: the count is rounded up before its digits are counted.
    const Case cases[] = {{10, 1, 1, 2}, {9, 1, 1, 1}, {100, 1, 1, 3}, {5, 2, 4, 1}, {0, 1, 1, 1}, {0, 3, 4, 1},
                          {19, 1, 2, 2}, {3, 33, 10, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(sheetCountDigits(c.names, c.copies, c.slots), c.digits) << c.names << " " << c.copies << " " << c.slots;
}

TEST(WorkLists, PhotographsOfARun)
{
    const FolderJob folder{"L", "/p/L", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}, 3};
    using Names = std::vector<std::string>;
    EXPECT_EQ(plainWorkList(folder, 0, true, {}).doList, folder.files);
    EXPECT_EQ(plainWorkList(folder, 1, true, {}).doList, Names{"d.jpg"});
    EXPECT_EQ(plainWorkList(folder, 1, false, {1, 2, 0}).doList, (Names{"b.jpg", "c.jpg", "d.jpg"}));
    EXPECT_EQ(plainWorkList(folder, 1, false, {3, 4, 0}).doList, (Names{"d.jpg", "e.jpg"}));  // last page
    EXPECT_TRUE(plainWorkList(folder, 1, false, {5, 1, 0}).doList.empty());
    // Place-only runs are always sheet runs, whatever the photograph on screen.
    EXPECT_EQ(placeOnlyWorkList(folder, 1, {0, 1, 0}).doList, (Names{"a.jpg", "b.jpg"}));
    const WorkList list = plainWorkList(folder, 0, true, {});
    EXPECT_EQ(list.realPath_taiou.at("c.jpg"), "c.jpg");
}

TEST(SheetNames, NamesAndCaptionNames)
{
    struct Case {
        std::vector<std::string> names;
        bool numberedBefore;
        int pindex, keta;
        const char* file;
        const char* caption;
    };
    const Case cases[] = {
        {{"IMG_12.JPG"}, false, 1, 1, "IMG_12", "IMG_12"},
        {{"IMG_12.JPG"}, true, 4, 2, "04", "IMG_12"},  // once numbered, single names too
        {{"class1_01.jpg", "class1_02.jpg"}, false, 3, 2, "03", "class1_[01｜02]"},
        {{"IMG_12.jpg", "DSC_34.jpg"}, false, 1, 1, "1", "IMG12｜DSC34"},
        {{"A_B_C.jpg", "A_B.jpg"}, false, 1, 1, "1", "A_B_C_[A_B]"},
        {{"A_B.jpg", "A_B_C.jpg"}, false, 1, 1, "1", "A_B_[C]"},
        {{"A_1.jpg", "A.jpg", "A_2.jpg"}, false, 1, 1, "1", "A_[1｜｜2]"},
        {{"a.jpg", "a.JPG"}, false, 1, 1, "1", "a"},
        {{"x.JPG.jpg", "y.jpeg"}, false, 123, 2, "123", "x｜y.jpeg"},
    };
    for (const Case& c : cases) {
        bool numbered = c.numberedBefore;
        const SheetNames names = sheetNames(c.names, c.pindex, c.keta, numbered);
        EXPECT_EQ(names.saveFileName, c.file) << c.names.front();
        EXPECT_EQ(names.commonStr, c.caption) << c.names.front();
        EXPECT_EQ(numbered, c.numberedBefore || c.names.size() > 1) << c.names.front();
    }
    EXPECT_EQ(stemOf(".j.jpgpg"), ".jpg");
}

TEST(VectorUtils, DirectionsAndDescriptors)
{
    struct Case {
        double x2, y2, degrees;
    };
    const Case cases[] = {{1, 0, 0}, {0, 1, 90}, {-1, 0, 180}, {0, -1, -90}, {1, 1, 45}, {0, 0, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(getRadian(0, 0, c.x2, c.y2), c.degrees) << c.x2 << "," << c.y2;

    const std::vector<float> three{0.5f, -1.25f, 2.0f};
    const Descriptor filled = dlibVect_to_numpyNDArray(three);
    EXPECT_EQ(filled[1], -1.25);
    EXPECT_EQ(filled[2], 2.0);
    EXPECT_EQ(filled[127], 0.0);
    EXPECT_THROW(dlibVect_to_numpyNDArray(std::vector<double>(129, 1.0)), std::out_of_range);
}

}  // namespace
}  // namespace kadrello::test
