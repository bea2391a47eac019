#include "render/file_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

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

[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " \"" + file.string() + "\"");
}

// Created with 0666 before the umask, as any file the program writes. The name does not repeat the
// target's: a long target name plus a suffix could pass the file system's name limit.
int createTemporary(const std::filesystem::path& folder, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = folder / (kTemporaryPrefix + randomname(kRandomLength) + kTemporarySuffix);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) throwErrno("cannot create a file in", folder);
    }
    throwErrno("cannot create a temporary file in", folder);
}

bool writeAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder, std::chrono::seconds minimumAge) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    std::size_t removed = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (!isTemporaryName(it->path().filename().string()) || !it->is_regular_file(entryError) ||
            it->is_symlink(entryError))
            continue;
        const auto written = fs::last_write_time(it->path(), entryError);
        if (entryError || now - written < minimumAge) continue;
        if (fs::remove(it->path(), entryError)) ++removed;
    }
    return removed;
}

void replaceFileContents(const std::filesystem::path& target, const std::string& bytes) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    sweepOnce(folder);
    std::filesystem::path temporary;
    const int fd = createTemporary(folder, temporary);
    const char* failure = nullptr;
    int error = 0;
    if (!writeAll(fd, bytes)) {
        failure = "cannot write";
        error = errno;
    }
    // On the disk before it has its name: a power cut after the rename must not leave an empty file.
    if (failure == nullptr && ::fsync(fd) != 0) {
        failure = "cannot write";
        error = errno;
    }
    if (::close(fd) != 0 && failure == nullptr) {
        failure = "cannot write";
        error = errno;
    }
    if (failure == nullptr && std::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = "cannot replace";
        error = errno;
    }
    if (failure == nullptr) return;
    ::unlink(temporary.c_str());
    errno = error;
    throwErrno(failure, target);
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throwErrno("cannot open", folder);
    // A file system that cannot sync a folder says so with EINVAL; there is nothing more to do there.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    if (synced) return;
    errno = error;
    throwErrno("cannot sync", folder);
}

}  // namespace kadrello::render
