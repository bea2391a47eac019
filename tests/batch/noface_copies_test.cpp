// The copies of the photographs without a face that a finished run leaves in each output folder.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>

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

// The names in `folder`, sorted; temporary files included.
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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

TEST(NoFaceCopies, CopiesKeepBytesAndPermissionsAndNeverReplaceAFile)
{
    const test::TempDir dir;
    test::writeFile(dir / "src" / "a.jpg", "photo a");
    test::writeFile(dir / "src" / "b.jpg", "photo b");
    fs::permissions(dir / "src" / "b.jpg", fs::perms::owner_read | fs::perms::group_read);
    test::writeFile(dir / "out" / kNoFaceFolderName / "a.jpg", "earlier file");

    const NoFaceCopyResult result = copyNoFacePhotos({{dir / "src", dir / "out", {"a.jpg", "b.jpg"}}});
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(result.copied, 2);
    const fs::path target = dir / "out" / kNoFaceFolderName;
    EXPECT_EQ(test::readFile(target / "a.jpg"), "earlier file");
    EXPECT_EQ(test::readFile(target / "a(1).jpg"), "photo a");
    EXPECT_EQ(fs::status(target / "b.jpg").permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(test::readFile(dir / "src" / "b.jpg"), "photo b");  // the photograph stays where it is
    EXPECT_EQ(filesIn(target), (std::vector<std::string>{"a(1).jpg", "a.jpg", "b.jpg"}));
}

// What holds the no-face folder's name in an output folder and is not a real folder fails that folder's
// copies: nothing is written through a link into a folder elsewhere, and the holder stays as it is.
TEST(NoFaceCopies, ANoFaceFolderThatIsNotARealFolderTakesNoCopy)
{
    const struct {
        const char* holder;
        std::function<void(const fs::path& at, const fs::path& elsewhere)> place;
    } holders[] = {
        {"link to a folder", [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); }},
        {"link to nothing", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "none", at); }},
        {"regular file", [](const fs::path& at, const fs::path&) { test::writeFile(at, "x"); }},
    };
    for (const auto& held : holders) {
        const test::TempDir dir, elsewhere;
        test::writeFile(dir / "src" / "a.jpg", "photo a");
        fs::create_directories(dir / "out");
        held.place(dir / "out" / kNoFaceFolderName, elsewhere.path());
        const auto holder = fs::symlink_status(dir / "out" / kNoFaceFolderName).type();

        const NoFaceCopyResult result =
            copyNoFacePhotos({{dir / "src", dir / "out", {"a.jpg"}}, {dir / "src", dir / "out2", {"a.jpg"}}});
        EXPECT_EQ(result.copied, 1) << held.holder;
        ASSERT_EQ(result.failed.size(), 1u) << held.holder;
        EXPECT_EQ(result.failed[0].targetFolder, dir / "out" / kNoFaceFolderName) << held.holder;
        EXPECT_NE(result.failed[0].reason.find("not a folder"), std::string::npos) << result.failed[0].reason;
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << held.holder;
        EXPECT_EQ(fs::symlink_status(dir / "out" / kNoFaceFolderName).type(), holder) << held.holder;
        EXPECT_EQ(test::readFile(dir / "out2" / kNoFaceFolderName / "a.jpg"), "photo a") << held.holder;
    }
}

// Photographs that cannot be copied (gone since the run, a FIFO in a photograph's place, a folder that
// cannot be made) are each noted with where they were to go; every other photograph is still copied.
TEST(NoFaceCopies, EachFailureIsNotedAndTheOtherCopiesGoOn)
{
    const test::TempDir dir;
    test::writeFile(dir / "src" / "a.jpg", "photo a");
    test::writeFile(dir / "src" / "c.jpg", "photo c");
    ASSERT_EQ(::mkfifo((dir / "src" / "fifo.jpg").c_str(), 0600), 0);
    test::writeFile(dir / "blocked", "a file where the output folder should be");

    const NoFaceCopyResult result = copyNoFacePhotos({{dir / "src", dir / "out", {"a.jpg", "gone.jpg", "fifo.jpg"}},
                                                      {dir / "src", dir / "blocked", {"a.jpg"}},
                                                      {dir / "src", dir / "out2", {"c.jpg"}}});
    EXPECT_EQ(result.copied, 2);
    ASSERT_EQ(result.failed.size(), 3u);
    const struct {
        const char* source;
        fs::path target;
    } expected[] = {{"gone.jpg", dir / "out" / kNoFaceFolderName},
                    {"fifo.jpg", dir / "out" / kNoFaceFolderName},
                    {"a.jpg", dir / "blocked" / kNoFaceFolderName}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.failed[i].source, dir / "src" / expected[i].source);
        EXPECT_EQ(result.failed[i].targetFolder, expected[i].target);
        EXPECT_FALSE(result.failed[i].reason.empty());
    }
    EXPECT_EQ(filesIn(dir / "out" / kNoFaceFolderName), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(test::readFile(dir / "out2" / kNoFaceFolderName / "c.jpg"), "photo c");
}

// A full disk (a file-size limit below the large photograph's size): the large copy fails and leaves
// nothing, neither under its name nor under a temporary one; the small ones before and after it are
// copied whole.
TEST(NoFaceCopies, AFullDiskFailsOnlyTheCopiesThatDoNotFit)
{
    const test::TempDir dir;
    test::writeFile(dir / "src" / "small1.jpg", std::string(500, 'a'));
    test::writeFile(dir / "src" / "large.jpg", std::string(50000, 'b'));
    test::writeFile(dir / "src" / "small2.jpg", std::string(600, 'c'));

    const NoFaceCopyResult result = [&] {
        const test::FileSizeLimit fullDisk(20000);
        return copyNoFacePhotos({{dir / "src", dir / "out", {"small1.jpg", "large.jpg", "small2.jpg"}}});
    }();

    EXPECT_EQ(result.copied, 2);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].source, dir / "src" / "large.jpg");
    const fs::path target = dir / "out" / kNoFaceFolderName;
    EXPECT_EQ(filesIn(target), (std::vector<std::string>{"small1.jpg", "small2.jpg"}));
    EXPECT_EQ(test::readFile(target / "small2.jpg"), std::string(600, 'c'));
}

// A process killed in the middle of a copy (here by the file-size signal, at the byte the limit
// falls on) leaves no part of that photograph under its real name: every named file is complete.
TEST(NoFaceCopies, AKillDuringACopyLeavesNoTruncatedPhotographUnderItsName)
{
    const test::TempDir dir;
    test::writeFile(dir / "src" / "small.jpg", std::string(500, 'a'));
    test::writeFile(dir / "src" / "large.jpg", std::string(50000, 'b'));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limited{20000, 20000};
        setrlimit(RLIMIT_FSIZE, &limited);
        copyNoFacePhotos({{dir / "src", dir / "out", {"small.jpg", "large.jpg"}}});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not killed: " << status;

    const fs::path target = dir / "out" / kNoFaceFolderName;
    EXPECT_FALSE(fs::exists(target / "large.jpg")) << fs::file_size(target / "large.jpg") << " bytes";
    EXPECT_EQ(test::readFile(target / "small.jpg"), std::string(500, 'a'));
}
