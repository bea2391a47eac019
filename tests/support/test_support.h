#pragma once
// Small helpers shared by the test executables.
#include <filesystem>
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

}  // namespace kadrello::test
