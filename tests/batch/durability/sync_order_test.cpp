// What a power cut right after a run must not lose: every output file is on the disk before it gets
// its name, and every folder that received names is synced after the last of them. The test
// executable stands between the program and the C library's fsync and rename calls and records them
// in order (they still happen), so no disk has to be cut off.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "batch/batch_worker.h"
#include "batch/noface_copies.h"
#include "batch/support/stand_in_loader.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct Call {
    enum Kind { Sync, Rename } kind;
    std::string path;  // the synced file or folder, or the old name
    std::string to;    // the new name
};

std::mutex callsMutex;
std::vector<Call> calls;

void record(Call call)
{
    std::lock_guard lock(callsMutex);
    calls.push_back(std::move(call));
}

std::string pathOf(int fd)
{
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

std::string absolute(const char* path)
{
    return fs::absolute(path).lexically_normal().string();
}

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd)
{
    record({Call::Sync, pathOf(fd), {}});
    static const auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    record({Call::Rename, absolute(from), absolute(to)});
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    record({Call::Rename, absolute(from), absolute(to)});
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(fromFolder, from, toFolder, to, flags);
}

namespace kadrello::test {
namespace {

bool isTemporary(const fs::path& path)
{
    return path.filename().string().starts_with(".kadrello-");
}

// Checks the recorded calls; `folders` receives every folder in which a file got its final name.
void expectSyncedBeforeNamedAndFoldersAfter(const std::vector<Call>& recorded, std::set<std::string>& folders)
{
    std::set<std::string> onDisk;  // files synced, under their current names
    std::map<std::string, std::size_t> lastNaming;  // folder → index of the last rename into it
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const Call& call = recorded[i];
        if (call.kind == Call::Sync) {
            onDisk.insert(call.path);
            continue;
        }
        if (onDisk.erase(call.path))
            onDisk.insert(call.to);
        if (isTemporary(call.to))
            continue;
        EXPECT_TRUE(onDisk.count(call.to)) << call.to << " was named before it was synced";
        lastNaming[fs::path(call.to).parent_path().string()] = i;
    }
    for (const auto& [folder, last] : lastNaming) {
        folders.insert(folder);
        bool synced = false;
        for (std::size_t i = last + 1; i < recorded.size(); ++i)
            synced = synced || (recorded[i].kind == Call::Sync && recorded[i].path == folder);
        EXPECT_TRUE(synced) << folder << " was not synced after its last new name";
    }
}

TEST(SyncOrder, SheetsAndNoFaceCopiesAreSyncedBeforeTheirNamesAndTheirFoldersAfter)
{
    TempDir dir;
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);
    for (const char* name : {"a.jpg", "b.jpg", "noface.jpg"})
        cv::imwrite((photos / name).string(), cv::Mat(80, 60, CV_8UC3, cv::Scalar(30, 90, 150)));
    batch::RunSnapshot snapshot;
    snapshot.folders = {batch::FolderJob{"A", photos.string(), {"a.jpg", "b.jpg", "noface.jpg"}, 0}};
    snapshot.currentDir = "A";
    const auto photo = std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 1.0, 0, 0);
    snapshot.tboxinfo = sizes::makeSinglePhotoEntry(photo, {1.5, 2.0});
    snapshot.outputName = snapshot.tboxinfo->name;
    auto store = std::make_shared<AdjustmentStore>();
    for (const char* name : {"a.jpg", "b.jpg", "noface.jpg"})
        (*store)["A"][name]["3x4"] = PhotoParam{};
    snapshot.adjustments = store;
    snapshot.tmpPath = (dir / "tmp").string();
    snapshot.threads = 1;
    batch::RunServices services;
    services.loadPhoto = [](const batch::FolderJob& folder, const std::string& file) { return standInLoad(folder, file); };

    calls.clear();
    batch::RunChannel channel;
    batch::cutDo(snapshot, services, channel);
    const batch::RunState state = channel.state();
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    const fs::path output = photos / state.savedDir.at("A");
    std::set<std::string> folders;
    expectSyncedBeforeNamedAndFoldersAfter(calls, folders);
    EXPECT_EQ(folders, std::set<std::string>{output.string()});

    calls.clear();
    const batch::NoFaceCopyResult copies = batch::copyNoFacePhotos({{photos, output, {"noface.jpg"}}});
    ASSERT_EQ(copies.copied, 1);
    folders.clear();
    expectSyncedBeforeNamedAndFoldersAfter(calls, folders);
    EXPECT_EQ(folders, std::set<std::string>{(output / batch::kNoFaceFolderName).string()});
}

}  // namespace
}  // namespace kadrello::test
