#pragma once
// Small helpers shared by the test executables.
#include <filesystem>
#include <functional>
#include <string>

namespace kadrello::test {

// A fresh folder under the system's temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A file of tests/data.
std::filesystem::path dataFile(const std::string& relative);
// A file shipped in resources/.
std::filesystem::path resourceFile(const std::string& relative);

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// Captures what is written to standard output (the file descriptor) while it lives.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // What was written so far; stops the capture.
    std::string finish();

private:
    int savedFd_ = -1;
    std::filesystem::path file_;
    bool finished_ = false;
};

// A full disk, as a write sees it: while it lives, a write past `bytes` of a file fails with EFBIG
// (the limit's signal is ignored, so the writer sees the failure instead of being killed).
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long previousSoft_ = 0;
    unsigned long long previousHard_ = 0;
};

// Runs `attempt` (which opens `fifo` somewhere inside) on a thread of its own and returns what it returns.
// An attempt still waiting after 20 s is reported as a test failure and released by opening the FIFO's
// writing end, so that a reader which blocks fails its test instead of hanging it.
std::string withoutWaitingOn(const std::filesystem::path& fifo, const std::function<std::string()>& attempt);

}  // namespace kadrello::test
