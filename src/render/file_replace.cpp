#include "render/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_io.h"
#include "render/rotation.h"

namespace kadrello::render {
namespace {

const std::string kTemporaryPrefix = ".kadrello-", kTemporarySuffix = ".part";
constexpr int kRandomLength = 12;

bool isTemporaryName(const std::string& name) {
    if (name.size() != kTemporaryPrefix.size() + kRandomLength + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
        return false;
    const auto random = std::string_view(name).substr(kTemporaryPrefix.size(), kRandomLength);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool writtenAtLeast(const struct stat& info, std::chrono::seconds age) {
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return std::chrono::system_clock::now() - written >= age;
}

// Each folder is swept once per process: afterwards only this process's own writes, which clean up
// after themselves, can leave temporary files there.
void sweepOnce(const std::filesystem::path& folder) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> swept;
    std::error_code error;
    const auto key = std::filesystem::absolute(folder, error).lexically_normal();
    {
        std::lock_guard lock(mutex);
        if (!swept.insert(key).second) return;
    }
    removeStaleTemporaryFiles(folder);
}

using files::throwErrno;

// Created with 0666 before the umask, as any file the program writes. The name does not repeat the
// target's: a long target name plus a suffix could pass the file system's name limit.
files::Descriptor createTemporary(const std::filesystem::path& folder, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = folder / (kTemporaryPrefix + randomname(kRandomLength) + kTemporarySuffix);
        files::Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (file.isOpen()) return file;
        if (errno != EEXIST) throwErrno("cannot create a file in", folder);
    }
    throwErrno("cannot create a temporary file in", folder);
}

}  // namespace

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder, std::chrono::seconds minimumAge) {
    const files::Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isOpen()) return 0;
    return removeStaleTemporaryFilesAt(opened.get(), minimumAge);
}

std::size_t removeStaleTemporaryFilesAt(int folderFd, std::chrono::seconds minimumAge) {
    std::size_t removed = 0;
    for (const std::string& name : folderEntryNames(folderFd)) {
        struct stat info {};
        if (!isTemporaryName(name) || ::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || !writtenAtLeast(info, minimumAge))
            continue;
        if (::unlinkat(folderFd, name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

std::vector<std::string> folderEntryNames(int folderFd) {
    // A descriptor of its own: closedir closes it, and reading it leaves the caller's where it was.
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return {};
    DIR* folder = ::fdopendir(listing);
    if (folder == nullptr) {
        ::close(listing);
        return {};
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(folder);
    return names;
}

void replaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    sweepOnce(folder);
    std::filesystem::path temporary;
    files::Descriptor file = createTemporary(folder, temporary);
    const char* failure = nullptr;
    int error = 0;
    if (!files::writeAll(file.get(), bytes.data(), bytes.size())) {
        failure = "cannot write";
        error = errno;
    }
    // On the disk before it has its name: a power cut after the rename must not leave an empty file.
    if (failure == nullptr && ::fsync(file.get()) != 0) {
        failure = "cannot write";
        error = errno;
    }
    if (!file.close() && failure == nullptr) {
        failure = "cannot write";
        error = errno;
    }
    if (failure == nullptr && std::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = "cannot replace";
        error = errno;
    }
    if (failure == nullptr) return;
    ::unlink(temporary.c_str());
    throwErrno(failure, target, error);
}

void syncFolder(const std::filesystem::path& folder) {
    const files::Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isOpen()) throwErrno("cannot open", folder);
    // A file system that cannot sync a folder says so with EINVAL; there is nothing more to do there.
    if (::fsync(opened.get()) != 0 && errno != EINVAL) throwErrno("cannot sync", folder);
}

}  // namespace kadrello::render
