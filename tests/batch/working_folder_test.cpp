// The working folders of runs in the private temporary folder: a run holds its own for its whole life
// (also against another process), and a later run removes those that killed runs left, and nothing
// else: not a folder a running program holds, not a link nor what it leads to, not another user's.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <atomic>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batch/working_folder.h"
#include "support/test_support.h"

extern char** environ;

namespace kadrello::test {
namespace {

namespace fs = std::filesystem;
using batch::kWorkingFolderLock;
using batch::sweepStaleWorkingFolders;
using batch::WorkingFolder;

bool lockIsHeld(const fs::path& lockFile)
{
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Another process that holds the lock of a working folder, as a running copy of the program does,
// until it is killed.
class LockHolder {
public:
    explicit LockHolder(const fs::path& lockFile)
    {
        const std::string path = lockFile.string();
        // One process that opens the file, locks it and goes on holding it, as the program does; no
        // child of it is left holding the lock once it is killed.
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>("exec 9<>\"$1\" && flock 9 && exec sleep 60"), const_cast<char*>("sh"),
                        const_cast<char*>(path.c_str()), nullptr};
        // No pipe of the test's is held open by it.
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
        if (::posix_spawnp(&pid_, "sh", &files, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !lockIsHeld(lockFile) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~LockHolder() { kill(); }

    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

void makeWorkingFolderOnDisk(const fs::path& folder, bool withLock)
{
    writeFile(folder / "crop.jpg", "crop");
    if (withLock)
        writeFile(folder / kWorkingFolderLock, "");
}

TEST(WorkingFolders, TheSweepRemovesWhatKilledRunsLeftAndNothingElse)
{
    const TempDir dir;
    const fs::path base = dir / "tmp";
    const fs::path outside = dir / "outside";
    writeFile(outside / "keep.txt", "the user's");

    makeWorkingFolderOnDisk(base / "ai_tmp-running", true);
    makeWorkingFolderOnDisk(base / "ai_tmp-killed", true);
    makeWorkingFolderOnDisk(base / "ai_tmp-nolock", false);  // killed before it took its lock
    fs::create_directory_symlink(outside, base / "ai_tmp-nolock" / "link");
    writeFile(base / "ai_tmp-nolock" / "inner" / "crop.jpg", "crop");
    fs::create_directory_symlink(outside, base / "ai_tmp-link");
    makeWorkingFolderOnDisk(base / "ai_tmp-foreign", false);
    const bool foreignOwned = ::chown((base / "ai_tmp-foreign").c_str(), 65534, 65534) == 0;
    writeFile(base / "ai_tmp-file", "a file");
    makeWorkingFolderOnDisk(base / "ai_tmp", false);

    const LockHolder running(base / "ai_tmp-running" / kWorkingFolderLock);
    ASSERT_TRUE(lockIsHeld(base / "ai_tmp-running" / kWorkingFolderLock));
    {
        LockHolder killed(base / "ai_tmp-killed" / kWorkingFolderLock);
        ASSERT_TRUE(lockIsHeld(base / "ai_tmp-killed" / kWorkingFolderLock));
        EXPECT_EQ(sweepStaleWorkingFolders(base), foreignOwned ? 1u : 2u);  // nolock (and foreign)
        EXPECT_TRUE(fs::exists(base / "ai_tmp-killed" / "crop.jpg"));
        killed.kill();
    }
    EXPECT_EQ(sweepStaleWorkingFolders(base), 1u);

    EXPECT_TRUE(fs::exists(base / "ai_tmp-running" / "crop.jpg"));
    EXPECT_FALSE(fs::exists(base / "ai_tmp-killed"));
    EXPECT_FALSE(fs::exists(base / "ai_tmp-nolock"));
    EXPECT_EQ(readFile(outside / "keep.txt"), "the user's");
    EXPECT_TRUE(fs::is_symlink(base / "ai_tmp-link"));
    if (foreignOwned)
        EXPECT_TRUE(fs::exists(base / "ai_tmp-foreign" / "crop.jpg"));
    EXPECT_EQ(readFile(base / "ai_tmp-file"), "a file");
    EXPECT_TRUE(fs::exists(base / "ai_tmp" / "crop.jpg"));
}

// A run's folder stays while the run lives, whatever later runs sweep, also after it was emptied
// between two source folders; it is gone when the run ends.
TEST(WorkingFolders, ARunsFolderIsItsOwnUntilItEnds)
{
    const TempDir dir;
    WorkingFolder first = WorkingFolder::make((dir / "tmp").string());
    const fs::path path = first.path();
    EXPECT_EQ(path.parent_path(), dir / "tmp");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all);
    writeFile(path / "crop.jpg", "crop");
    const WorkingFolder second = WorkingFolder::make((dir / "tmp").string());
    EXPECT_TRUE(fs::exists(path / "crop.jpg"));

    first.empty();
    EXPECT_FALSE(fs::exists(path / "crop.jpg"));
    WorkingFolder moved = std::move(first);
    const WorkingFolder third = WorkingFolder::make((dir / "tmp").string());
    EXPECT_TRUE(fs::is_directory(path)) << "emptied or moved, the folder is still held";
    EXPECT_EQ(sweepStaleWorkingFolders(dir / "tmp"), 0u);

    moved.remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_directory(second.path()));
}


// A lock file that is there but cannot be opened (a folder or a link in its place) says nothing of
// whether a run holds it: only a missing one makes the folder stale.
TEST(WorkingFolders, ALockFileThatCannotBeOpenedKeepsItsFolder)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock)> make;
    };
    const Case cases[] = {
        {"a folder in its place (EISDIR)", [](const fs::path& lock) { fs::create_directory(lock); }},
        {"a link in its place (ELOOP)",
         [](const fs::path& lock) {
             writeFile(lock.parent_path().parent_path() / "elsewhere", "");
             fs::create_symlink(lock.parent_path().parent_path() / "elsewhere", lock);
         }},
    };
    for (const Case& c : cases) {
        const TempDir dir;
        const fs::path folder = dir / "tmp" / "ai_tmp-odd";
        makeWorkingFolderOnDisk(folder, false);
        c.make(folder / kWorkingFolderLock);
        EXPECT_EQ(sweepStaleWorkingFolders(dir / "tmp"), 0u) << c.name;
        EXPECT_TRUE(fs::exists(folder / "crop.jpg")) << c.name;
    }
}

// Runs started at the same moment: each one's sweep runs under the set's lock, so none removes a
// folder another has just made and not yet locked.
TEST(WorkingFolders, RunsStartingTogetherKeepEachOthersNewFolders)
{
    const TempDir dir;
    const std::string base = (dir / "tmp").string();
    fs::create_directories(base);
    std::atomic<int> lost{0};
    std::vector<std::thread> runs;
    for (int t = 0; t < 8; ++t)
        runs.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                try {
                    WorkingFolder mine = WorkingFolder::make(base);
                    if (!fs::exists(mine.path() / kWorkingFolderLock))
                        ++lost;
                } catch (const std::exception&) {
                    ++lost;  // its folder went before it could lock it
                }
            }
        });
    for (std::thread& run : runs)
        run.join();
    EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace kadrello::test
