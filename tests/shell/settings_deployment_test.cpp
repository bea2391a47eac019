/*
 * Runs deploy_default_settings against temporary folders and checks what a start adds to the
 * operator's settings and what it leaves alone: size sets, stock images, the resolution list and
 * the backgrounds. Most cases prepare a settings folder, deploy into it and look at the resulting
 * files. The last tests call extractZipInto directly, on archives with members pointing outside
 * the target and on broken ones.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "shell/settings_deployment.h"
#include "shell/support/shell_fixtures.h"
#include "shell/zip_extract.h"
#include "support/test_support.h"

namespace kadrello::shell {
namespace {
namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Gives every test its own resources, written before the test body runs, and a settings path
// beside them. A test may therefore damage the resources without affecting another.
class Deployment : public testing::Test {
protected:
    void SetUp() override { test::writeResourceFixture(resources()); }
    fs::path resources() const { return folder / "resources"; }
    fs::path settings() const { return folder / "settings"; }
    fs::path root() const { return settings() / "トリミング設定"; }
    void deploy(const StockImageDigests& earlier = {}) { deploy_default_settings(settings(), resources(), earlier); }

    test::TempDir folder;
};

TEST_F(Deployment, FirstStartFillsAnEmptyFolderAndASecondChangesNothing)
{
    deploy();
    // The snapshot maps relative paths to contents, with "<dir>" for folders, so one comparison
    // after the second deployment covers names and contents alike.
    const auto tree = test::snapshotTree(settings());
    const std::map<std::string, std::string> expected = {
        {"トリミング設定", "<dir>"},
        {"トリミング設定/基本設定", "<dir>"},
        {"トリミング設定/基本設定/基本サイズ.csv", "basic table\n"},
        {"トリミング設定/基本設定/多面サイズ.csv", "sheet table\n"},
        {"トリミング設定/基本設定/readme.txt", "stock set\n"},
        {"トリミング設定/マージン無し設定", "<dir>"},
        {"トリミング設定/マージン無し設定/基本サイズ.csv", "basic table 2\n"},
        {"トリミング設定/マージン無し設定/多面サイズ.csv", "sheet table 2\n"},
        {"dpi.txt", "300\n600\n"},
        {"back_img", "<dir>"},
        {"back_img/white.png", test::pngBytes(6, 8, 255, 255, 255)},
        {"back_img/blue.png", test::pngBytes(6, 8, 200, 120, 40)},
    };
    for (const auto& [path, content] : expected) {
        ASSERT_TRUE(tree.contains(path)) << path;
        EXPECT_EQ(tree.at(path), content) << path;
    }
    for (const char* image : {"25x30.png", "35x45.png", "40x50.png", "40x60.png", "50x50.png"})
        EXPECT_TRUE(tree.contains(std::string("トリミング設定/基本設定/") + image));
    // 12 listed entries and 5 images make 17. As each of them was found above, an equal count
    // means that nothing else is there.
    EXPECT_EQ(tree.size(), expected.size() + 5) << "no k.csv, f.csv or temporary folder left behind";

    deploy();
    EXPECT_EQ(test::snapshotTree(settings()), tree);
}

TEST_F(Deployment, SizeSetsAreCopiedOnlyWhenNoSetHasABasicTable)
{
    struct Case {
        const char* name;
        std::vector<std::string> before;  // files (or folders, ending in "/") under the root
        bool firstCopied, secondCopied;
    };
    // Two rules meet here. A visible set holding a table with the lower-case extension stops the
    // copying of both stock sets. Without one they are copied, except that a set folder already
    // present is left as it is: an empty 基本設定 stays empty while マージン無し設定 still arrives.
    const Case cases[] = {
        {"operator's set with a table", {"自分の設定/基本A.csv"}, false, false},
        {"first set without tables", {"基本設定/"}, false, true},
        {"table named in capitals", {"自分の設定/基本A.CSV"}, true, true},
        {"table only in a hidden set", {".old/基本A.csv"}, true, true},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh folder, because the tables deployed for one case would stop the
        // copying in the next.
        test::TempDir settingsFolder;
        const fs::path rootFolder = settingsFolder / "トリミング設定";
        for (const std::string& entry : c.before) {
            if (entry.ends_with('/'))
                fs::create_directories(rootFolder / entry);
            else
                writeFile(rootFolder / entry, "x");
        }
        deploy_default_settings(settingsFolder.path(), resources());
        EXPECT_EQ(fs::exists(rootFolder / "基本設定" / "基本サイズ.csv"), c.firstCopied) << c.name;
        EXPECT_EQ(fs::exists(rootFolder / "マージン無し設定" / "基本サイズ.csv"), c.secondCopied) << c.name;
    }
}

TEST_F(Deployment, UsesAnExistingRootUnderAnyMatchingName)
{
    const std::string decomposed = "トリミンク\u3099設定";  // "グ" as base kana and combining mark
    fs::create_directories(settings() / decomposed);
    deploy();
    EXPECT_TRUE(fs::exists(settings() / decomposed / "基本設定" / "基本サイズ.csv"));
    // A second root in the composed spelling would split the operator's sets between two folders
    // that look alike.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Deployment, AFileTakingTheRootNameGivesWayToTheUsualFolder)
{
    // This name differs from that of root() by one character. Being a file, it cannot hold the
    // sets, so they must land in the real folder next to it.
    writeFile(settings() / "トリミング用設定", "not a folder");
    fs::create_directories(root());
    deploy();
    EXPECT_TRUE(fs::exists(root() / "基本設定" / "基本サイズ.csv"));
}

TEST_F(Deployment, ReplacesOnlyUnchangedEarlierStockImages)
{
    deploy();
    const fs::path set = root() / "基本設定";
    // Read before the overwriting below, so that it holds the stock image the replacement must
    // bring back.
    const std::string current = readFile(set / "25x30.png");
    writeFile(set / "25x30.png", "earlier stock");
    writeFile(set / "35x45.png", "edited by the operator");
    fs::remove(set / "40x50.png");
    // The digest of 25x30.png is taken after "earlier stock" was written, and stands second in its
    // list, so a match at any place must count. The edited 35x45.png does not match its listed
    // digest and stays. 40x50.png is listed too, but a deleted image must not come back.
    StockImageDigests earlier = {{"25x30.png", {"0000", sha256OfFile(set / "25x30.png")}},
                                 {"35x45.png", {sha256OfFile(resources() / "setting" / "35x45.png")}},
                                 {"40x50.png", {sha256OfFile(resources() / "setting" / "40x50.png")}}};
    deploy(earlier);
    EXPECT_EQ(readFile(set / "25x30.png"), current);
    EXPECT_EQ(readFile(set / "35x45.png"), "edited by the operator");
    EXPECT_FALSE(fs::exists(set / "40x50.png"));
}

TEST_F(Deployment, KeepsAnExistingResolutionList)
{
    // Even an empty list counts as present: the existence of the file decides, not its content.
    writeFile(settings() / "dpi.txt", "");
    deploy();
    EXPECT_EQ(readFile(settings() / "dpi.txt"), "");
}

TEST_F(Deployment, UnpacksBackgroundsOnlyWhenNoVisibleEntryIsThere)
{
    const struct {
        const char* name;
        const char* existing;  // a file under back_img, or nullptr
        bool unpacked;
    } cases[] = {{"missing", nullptr, true},
                 {"only hidden files", ".DS_Store", true},
                 {"a text file", "note.txt", false},
                 {"a subfolder", "sub/x.jpg", false}};
    for (const auto& c : cases) {
        test::TempDir settingsFolder;
        if (c.existing)
            writeFile(settingsFolder / "back_img" / c.existing, "x");
        deploy_default_settings(settingsFolder.path(), resources());
        EXPECT_EQ(fs::exists(settingsFolder / "back_img" / "white.png"), c.unpacked) << c.name;
    }
}

TEST_F(Deployment, AnInterruptedCopyLeavesNoSetThatLooksComplete)
{
    fs::remove(resources() / "setting" / "f.csv");  // the copy fails half-way, at the renaming
    EXPECT_ANY_THROW(deploy());
    // A half-copied folder under the final name would be taken for an existing set at the next
    // start and never be completed.
    EXPECT_FALSE(fs::exists(root() / "基本設定"));
    // The root itself must still exist, since directory_iterator throws on a missing folder. Any
    // entry in it, such as a temporary folder, is a failure.
    for (const auto& entry : fs::directory_iterator(root()))
        ADD_FAILURE() << "left behind: " << entry.path();
}

TEST(ZipExtract, RefusesMembersThatWouldLeaveTheTargetOrAreLinks)
{
    test::TempDir folder;
    const fs::path archive = folder / "a.zip";
    // The true in the last member makes it a link. "." and empty path parts are merely dropped, so
    // back_img/./x//y.png becomes back_img/x/y.png. Refused members are skipped without an
    // exception, and the others are still unpacked.
    test::writeZip(archive, {{"back_img/写真.png", "image"},
                             {"back_img/./x//y.png", "dots"},
                             {"../escape.txt", "out"},
                             {"back_img/../../escape2.txt", "out"},
                             {"/absolute.txt", "out"},
                             {"back_img/link", "/etc/passwd", true}});
    const fs::path target = folder / "target";
    extractZipInto(archive, target);
    EXPECT_EQ(test::snapshotTree(target),
              (std::map<std::string, std::string>{{"back_img", "<dir>"},
                                                  {"back_img/写真.png", "image"},
                                                  {"back_img/x", "<dir>"},
                                                  {"back_img/x/y.png", "dots"}}));
    EXPECT_FALSE(fs::exists(folder / "escape.txt"));
}

TEST(ZipExtract, ADamagedArchiveFailsWithOurErrorAndWritesNothing)
{
    test::TempDir folder;
    const fs::path archive = folder / "a.zip";
    test::writeZip(archive, {{"back_img/a.png", std::string(5000, 'a')}, {"back_img/b.png", std::string(5000, 'b')}});
    std::string bytes = readFile(archive);
    // A zip archive keeps its directory of members at the end, so cutting off the second half
    // removes it.
    bytes.resize(bytes.size() / 2);
    writeFile(archive, bytes);
    EXPECT_THROW(extractZipInto(archive, folder / "target"), Error);
    EXPECT_FALSE(fs::exists(folder / "target" / "back_img"));

    // A member "a" that is a file, then "a/b" below it.
    const fs::path target = folder / "target2";
    // "a" would have to be a file and a folder at once, which shows up only after the archive
    // itself has been opened.
    EXPECT_THROW(extractZipInto(test::dataFile("shell/zip-file-then-member-below-it.zip"), target), Error);
    // is_empty throws on a missing path, so the target must exist here, with nothing of the
    // archive left in it.
    EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
}  // namespace kadrello::shell
