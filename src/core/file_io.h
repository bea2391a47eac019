#pragma once
// Plain file access shared by every reader and writer of the program: one owner of an open file
// descriptor, one way to turn errno into an exception, one loop that writes a whole buffer, and one
// reader of a whole regular file that never waits on a FIFO or a device and never takes more memory
// than its caller allows.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/errors.h"

namespace kadrello::files {

// Owns one open file descriptor (or none, -1) and closes it when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes now, so that a failing close is seen: some file systems report a full disk only there.
    // False (errno set) when the close failed; the descriptor is given up either way.
    bool close();

private:
    int fd_;
};

// Throws std::system_error for `error` (errno by default) with the message `what "file"`.
[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& file, int error = errno);

// Writes all `size` bytes, going on after interruptions by a signal and after short writes. False,
// with errno set, when a write fails.
bool writeAll(int fd, const void* data, std::size_t size);

// A file that could not be read: it is missing, not a regular file, larger than its reader allows,
// or a read failed. what() names the file and says why; reason() is the why alone, for a caller
// whose own message names the file already.
class ReadError : public Error {
public:
    ReadError(const std::filesystem::path& file, const std::string& reason);
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// `file` opened for reading, when it is a regular file (after links). Opened without blocking: a FIFO
// or a device named like a file would otherwise hold the caller in open() or read() for ever, where
// no cancel reaches it. Its status is stored in `info` when given. Throws ReadError.
Descriptor openRegularFile(const std::filesystem::path& file, struct stat* info = nullptr);

// The whole content of the regular file `file`, refused with ReadError when it holds more than
// `limit` bytes (also when it grows past the limit while it is read) or cannot be read (see
// openRegularFile). Nothing larger than the limit is ever allocated.
std::string readRegularFile(const std::filesystem::path& file, std::uint64_t limit);
std::vector<std::uint8_t> readRegularFileBytes(const std::filesystem::path& file, std::uint64_t limit);

// What is left to read of the open descriptor `fd`, up to its end, refused with ReadError (naming
// `file`) beyond `limit` bytes or when a read fails. A read that a signal interrupts is taken up
// again, so this serves for pipes as well as for files.
std::string readToEnd(int fd, const std::filesystem::path& file, std::uint64_t limit);

}  // namespace kadrello::files
