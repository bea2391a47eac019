#include "render/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "render/rotation.h"

namespace kadrello::render {
namespace {

[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " \"" + file.string() + "\"");
}

// Created with 0666 before the umask, as any file the program writes. The name does not repeat the
// target's: a long target name plus a suffix could pass the file system's name limit.
int createTemporary(const std::filesystem::path& folder, std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = folder / (".kadrello-" + randomname(12) + ".part");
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

void replaceFileContents(const std::filesystem::path& target, const std::string& bytes) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::filesystem::path temporary;
    const int fd = createTemporary(folder, temporary);
    const char* failure = nullptr;
    int error = 0;
    if (!writeAll(fd, bytes)) {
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

}  // namespace kadrello::render
