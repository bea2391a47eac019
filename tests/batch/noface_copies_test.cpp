// The copies of the photographs without a face that a finished run leaves in each output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "batch/noface_copies.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace kadrello;
using namespace kadrello::batch;

namespace {

RunState endedRun(const fs::path& root)
{
    RunState run;
    run.ended = true;
    run.cutedDir = {"B", "A", "C"};
    for (const char* label : {"A", "B"}) {
        run.savedDir[label] = std::string(label) + "_out";
        run.outputRoot[label] = root.string();
    }
    return run;  // "C" was never reached: no output folder
}

}  // namespace

TEST(NoFaceCopies, OnlyReachedFoldersWithFacelessPhotographsInTheRunsOrder)
{
    const test::TempDir dir;
    const std::map<std::string, std::vector<std::string>> faceless{
        {"A", {"x.jpg", "y.jpg", "x.jpg"}}, {"B", {"z.jpg"}}, {"C", {"w.jpg"}}, {"D", {"v.jpg"}}};
    const std::map<std::string, std::string> sources{{"A", "/p/A"}, {"B", "/p/B"}, {"C", "/p/C"}, {"D", "/p/D"}};
    const std::vector<NoFaceCopies> copies = nofaceCopiesOf(endedRun(dir.path()), faceless, sources);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].sourceFolder, "/p/B");
    EXPECT_EQ(copies[0].outputFolder, dir / "B_out");
    EXPECT_EQ(copies[1].files, (std::vector<std::string>{"x.jpg", "y.jpg"}));  // a name listed twice: once

    EXPECT_TRUE(nofaceCopiesOf(endedRun(dir.path()), {{"A", {}}}, sources).empty());
}

TEST(NoFaceCopies, CopiesKeepBytesAndPermissionsAndReplaceAnEarlierCopy)
{
    const test::TempDir dir;
    test::writeFile(dir / "src" / "a.jpg", "photo a");
    test::writeFile(dir / "src" / "b.jpg", "photo b");
    fs::permissions(dir / "src" / "b.jpg", fs::perms::owner_read | fs::perms::group_read);
    test::writeFile(dir / "out" / kNoFaceFolderName / "a.jpg", "stale copy");

    const NoFaceCopyResult result = copyNoFacePhotos({{dir / "src", dir / "out", {"a.jpg", "b.jpg"}}});
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(result.copied, 2);
    const fs::path target = dir / "out" / kNoFaceFolderName;
    EXPECT_EQ(test::readFile(target / "a.jpg"), "photo a");
    EXPECT_EQ(fs::status(target / "b.jpg").permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(test::readFile(dir / "src" / "b.jpg"), "photo b");  // the photograph stays where it is
}

TEST(NoFaceCopies, AVanishedPhotographStopsTheCopiesWithItsReason)
{
    const test::TempDir dir;
    test::writeFile(dir / "src" / "a.jpg", "photo a");
    const NoFaceCopyResult result =
        copyNoFacePhotos({{dir / "src", dir / "out", {"a.jpg", "gone.jpg"}}, {dir / "src", dir / "out2", {"a.jpg"}}});
    EXPECT_EQ(result.copied, 1);
    ASSERT_TRUE(result.failure);
    EXPECT_NE(result.failure->find("gone.jpg"), std::string::npos) << *result.failure;
    EXPECT_FALSE(fs::exists(dir / "out2"));
}
