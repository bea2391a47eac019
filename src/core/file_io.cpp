/*
 * Reads files whole under a size limit, writes buffers out completely and owns file descriptors. A
 * path is opened once, then checked and read through that one descriptor, so the checks concern
 * the very file that is read. All the readers end in one loop, which holds the limit against the
 * bytes that really arrive and not just against the stated size.
 */
#include "core/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace kadrello::files {
namespace {

std::string quoted(const std::filesystem::path& file) { return "\"" + file.string() + "\""; }

std::string tooLarge(std::uint64_t limit) {
    return "larger than the " + std::to_string(limit) + " bytes allowed";
}

// Reads what is left of `fd` into `buffer`, which holds `size` (the file's size when it was opened).
// The size is a first guess only: the file may grow or shrink while it is read, so one byte more
// than the limit is asked for, to see a file that grew past it.
template <typename Buffer>
Buffer readAll(int fd, const std::filesystem::path& file, std::uint64_t size, std::uint64_t limit) {
    // The spare byte lets a file of the expected size end without a resize: for 10 bytes the
    // buffer has 11, so there is still room for the read that returns 0.
    Buffer bytes(static_cast<std::size_t>(std::min(size, limit) + 1), 0);
    std::uint64_t have = 0;
    for (;;) {
        // A read into a full buffer would ask for 0 bytes and look like the end of the file, so
        // room is made first.
        if (have == bytes.size()) {
            if (have > limit) throw ReadError(file, tooLarge(limit));
            // Doubles up to one byte past the limit: 4096 grows to 8192, or to 5001 under a limit
            // of 5000.
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(2 * have, limit + 1)));
        }
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError(file, std::string("read failed: ") + std::strerror(errno));
        if (got == 0) break;
        have += static_cast<std::uint64_t>(got);
    }
    if (have > limit) throw ReadError(file, tooLarge(limit));
    bytes.resize(static_cast<std::size_t>(have));
    return bytes;
}

// One byte past the limit must still be countable.
std::uint64_t countableLimit(std::uint64_t limit) {
    // Half the range keeps both `limit + 1` and `2 * have` in the reading loop from wrapping
    // around.
    return std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max() / 2);
}

template <typename Buffer>
Buffer readWhole(const std::filesystem::path& file, std::uint64_t limit) {
    limit = countableLimit(limit);
    struct stat info {};
    const Descriptor in = openRegularFile(file, &info);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Refuses a file already too large before a buffer is allocated for it.
    if (size > limit) throw ReadError(file, tooLarge(limit));
    return readAll<Buffer>(in.get(), file, size, limit);
}

}  // namespace

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// The number is given up before the call, so the destructor cannot close it again, even when
// closing fails.
bool Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

void throwErrno(const std::string& what, const std::filesystem::path& file, int error) {
    throw std::system_error(error, std::generic_category(), what + " " + quoted(file));
}

// write may take fewer bytes than asked, so the loop continues with the rest. On false, errno
// still tells the cause, and part of the data may already be written.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ReadError::ReadError(const std::filesystem::path& file, const std::string& reason)
    : Error(quoted(file) + ": " + reason), reason_(reason) {}

Descriptor openRegularFile(const std::filesystem::path& file, struct stat* info) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would hang here, before the type
    // check below could reject it.
    Descriptor in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.isOpen()) throw ReadError(file, errno == ENOENT ? "not found" : std::strerror(errno));
    struct stat own {};
    struct stat& status = info ? *info : own;
    if (::fstat(in.get(), &status) != 0) throw ReadError(file, std::strerror(errno));
    if (S_ISDIR(status.st_mode)) throw ReadError(file, "it is a folder");
    if (!S_ISREG(status.st_mode)) throw ReadError(file, "not a regular file");
    return in;
}

std::string readRegularFile(const std::filesystem::path& file, std::uint64_t limit) {
    return readWhole<std::string>(file, limit);
}

std::vector<std::uint8_t> readRegularFileBytes(const std::filesystem::path& file, std::uint64_t limit) {
    return readWhole<std::vector<std::uint8_t>>(file, limit);
}

// Reads from the descriptor's current position and leaves it open; closing stays with the caller.
std::string readToEnd(int fd, const std::filesystem::path& file, std::uint64_t limit) {
    // Nothing states the size here; the buffer starts at a page and grows.
    constexpr std::uint64_t kFirstGuess = 4095;
    return readAll<std::string>(fd, file, kFirstGuess, countableLimit(limit));
}

}  // namespace kadrello::files
