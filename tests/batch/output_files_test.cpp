// Files and folders of a run are put into place without replacing anything, and a failed write
// leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "batch/noface_copies.h"
#include "batch/output_files.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

namespace fs = std::filesystem;
using namespace batch;

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFiles, TakenNamesGiveWayToTheNextNumberedName)
{
    TempDir dir;
    writeFile(dir / "a.jpg", "old");
    writeFile(dir / "a(1).jpg", "older");
    StdoutCapture out;
    const fs::path written = writeNewFile(dir.path(), "a", ".jpg", [](const fs::path& p) { writeFile(p, "new"); });
    EXPECT_EQ(written, dir / "a(2).jpg");
    EXPECT_EQ(readFile(dir / "a.jpg"), "old");
    EXPECT_EQ(readFile(dir / "a(1).jpg"), "older");
    EXPECT_EQ(readFile(written), "new");
    EXPECT_NE(out.finish().find("WRITTEN AS a(2).jpg"), std::string::npos);

    const fs::path fresh = writeNewFile(dir.path(), "b", ".jpg", [](const fs::path& p) { writeFile(p, "b"); });
    EXPECT_EQ(fresh, dir / "b.jpg");
}

// A photograph named with the file system's whole 255 bytes, copied three times, and a folder name
// of 255 bytes made twice: the numbered names shorten the stem (never inside a character, here three-byte
// kana) and keep the number and the extension.
TEST(OutputFiles, NumberedNamesStayWithinTheNameLimit)
{
    TempDir dir;
    std::string kana;
    for (int i = 0; i < 83; ++i)
        kana += "あ";                      // 249 bytes
    const std::string stem = kana + "ab";  // 251 bytes: stem + ".jpg" is 255
    writeFile(dir / "src" / (stem + ".jpg"), "photo");
    fs::create_directories(dir / "out");
    std::vector<std::string> names;
    for (int copy = 0; copy < 3; ++copy)
        names.push_back(copyNewFile(dir / "src" / (stem + ".jpg"), dir / "out", stem + ".jpg").filename().string());
    const std::string cut = kana.substr(0, 246);  // 248 bytes of room end inside the 83rd character
    EXPECT_EQ(names, (std::vector<std::string>{stem + ".jpg", cut + "(1).jpg", cut + "(2).jpg"}));
    for (const std::string& name : names)
        EXPECT_EQ(readFile(dir / "out" / name), "photo");

    const std::string folder = kana + "abcdef";  // 255 bytes
    EXPECT_EQ(createOutputFolder(dir / "out", folder), folder);
    EXPECT_EQ(createOutputFolder(dir / "out", folder), folder.substr(0, 252) + "(1)");
}

TEST(OutputFiles, AFailedWriteLeavesNothing)
{
    TempDir dir;
    EXPECT_THROW(writeNewFile(dir.path(), "a", ".jpg",
                              [](const fs::path& p) {
                                  writeFile(p, "half");
                                  throw std::runtime_error("disk full");
                              }),
                 std::runtime_error);
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(OutputFiles, CopiesAreByteIdenticalAndNeverReplace)
{
    TempDir dir;
    fs::create_directories(dir / "out");
    const char bytes[] = "\xff\xd8 bytes \0 kept";  // with a NUL inside
    writeFile(dir / "IMG.JPG", std::string(bytes, sizeof bytes - 1));
    writeFile(dir / "out" / "IMG.JPG", "someone else's");
    const fs::path copy = copyNewFile(dir / "IMG.JPG", dir / "out", "IMG.JPG");
    EXPECT_EQ(copy.filename(), "IMG(1).JPG");
    EXPECT_EQ(readFile(copy), readFile(dir / "IMG.JPG"));
    EXPECT_EQ(readFile(dir / "out" / "IMG.JPG"), "someone else's");
}

TEST(OutputFiles, OutputFoldersAreNeverShared)
{
    TempDir dir;
    StdoutCapture out;
    EXPECT_EQ(createOutputFolder(dir / "new" / "root", "class_(3×4)_T"), "class_(3×4)_T");
    EXPECT_EQ(createOutputFolder(dir / "new" / "root", "class_(3×4)_T"), "class_(3×4)_T(1)");
    EXPECT_EQ(createOutputFolder(dir / "new" / "root", "class_(3×4)_T"), "class_(3×4)_T(2)");
    out.finish();

    // A root that cannot hold folders (here a file in its way) fails the same way as a read-only one.
    writeFile(dir / "file", "x");
    EXPECT_THROW(createOutputFolder(dir / "file", "x"), OutputFolderError);
    EXPECT_THROW(createOutputFolder(dir / "file" / "deeper", "x"), OutputFolderError);
}

// Whatever holds the output folder's name, the run takes the next number and leaves the holder as it
// is: a run writes only into a folder it has just made, never through a link into someone else's.
TEST(OutputFiles, AnyEntryHoldingTheOutputFoldersNameGivesWayToTheNextNumber)
{
    const struct {
        const char* holder;
        std::function<void(const fs::path& at, const fs::path& elsewhere)> place;
    } holders[] = {
        {"folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        {"regular file", [](const fs::path& at, const fs::path&) { writeFile(at, "x"); }},
        {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"link to nothing", [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "none", at); }},
        {"link to a folder", [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); }},
        {"link to itself", [](const fs::path& at, const fs::path&) { fs::create_symlink(at, at); }},
    };
    const std::string name = "classA_(3×4)_20261218_101011";
    for (const auto& held : holders) {
        TempDir root, elsewhere;
        held.place(root / name, elsewhere.path());
        const auto holder = fs::symlink_status(root / name).type();
        StdoutCapture out;
        std::string made;
        EXPECT_NO_THROW(made = createOutputFolder(root.path(), name)) << held.holder;
        EXPECT_EQ(made, name + "(1)") << held.holder;
        EXPECT_NE(out.finish().find("WRITTEN AS " + name + "(1)"), std::string::npos) << held.holder;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / made))) << held.holder;
        EXPECT_EQ(fs::symlink_status(root / name).type(), holder) << held.holder;
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << held.holder;
    }
}

TEST(OutputFiles, AReadOnlyRootFailsAsAnOutputFolderError)
{
    TempDir dir;
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(createOutputFolder(dir / "locked", "x"), OutputFolderError);
    EXPECT_THROW(createOutputFolder(dir / "locked" / "deeper", "x"), OutputFolderError);
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

// The sweep at a run's start stays inside the output root: a run folder or its no-face folder that is a
// link leads to files that are not the run's, however much they look like its leftovers. Genuine
// leftovers beside them are still removed.
TEST(OutputFiles, TheRunStartSweepNeverFollowsALink)
{
    TempDir root, elsewhere;
    const std::string stale = ".kadrello-bbbbbbbbbbbb.part";
    const auto writeStale = [&](const fs::path& file) {
        writeFile(file, "someone else's");
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(2));
    };
    const fs::path linkedNoFace = root / "run_20261218_101011", linkedRun = root / "run_20261218_101012";
    const fs::path realRun = root / "run_20261218_101013";
    writeStale(elsewhere / "faces" / stale);
    fs::create_directories(linkedNoFace);
    fs::create_directory_symlink(elsewhere / "faces", linkedNoFace / kNoFaceFolderName);
    writeStale(elsewhere / "run" / stale);
    writeStale(elsewhere / "run" / kNoFaceFolderName / stale);
    fs::create_directory_symlink(elsewhere / "run", linkedRun);
    writeStale(realRun / stale);
    writeStale(realRun / kNoFaceFolderName / stale);

    EXPECT_EQ(sweepStaleRunFolders(root.path(), kNoFaceFolderName), 2u);
    for (const fs::path& kept : {elsewhere / "faces" / stale, elsewhere / "run" / stale,
                                 elsewhere / "run" / kNoFaceFolderName / stale})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(linkedNoFace / kNoFaceFolderName));
    EXPECT_FALSE(fs::exists(realRun / stale));
    EXPECT_FALSE(fs::exists(realRun / kNoFaceFolderName / stale));
}

}  // namespace
}  // namespace kadrello::test
