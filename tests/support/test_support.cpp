/*
 * Gives tests scratch folders, whole-file reads and writes, and temporary changes to process-wide
 * state: where descriptor 1 points, the file size limit and the handling of SIGXFSZ. Constructors
 * make each change and destructors undo it, so nested objects must end in reverse order. Captured
 * output goes through a temporary file, which is read back once the real descriptor is restored.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kadrello::test {
namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("kadrello-test-" + std::to_string(random()));
        // False means the name already exists, so another is drawn; a folder left by another run
        // is never adopted.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Emptying a folder needs write permission on it, so a test that made this one read-only still
    // gets it removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

fs::path dataFile(const std::string& relative)
{
    return fs::path(KADRELLO_TEST_DATA_DIR) / relative;
}

fs::path resourceFile(const std::string& relative)
{
    return fs::path(KADRELLO_RESOURCE_SOURCE_DIR) / relative;
}

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream bytes;
    // An empty file sets the failure bit of `bytes` here, yet the result is still an empty string.
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const fs::path& file, const std::string& bytes)
{
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

StdoutCapture::StdoutCapture()
{
    // Text buffered earlier must reach the old output before the descriptor is switched, or it
    // would land in the capture.
    std::fflush(stdout);
    file_ = fs::temp_directory_path() / ("kadrello-stdout-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    savedFd_ = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

std::string StdoutCapture::finish()
{
    // The descriptor is restored once; later calls, the destructor's included, just read the file
    // again.
    if (!finished_) {
        std::fflush(stdout);
        ::dup2(savedFd_, STDOUT_FILENO);
        ::close(savedFd_);
        finished_ = true;
    }
    std::string text = readFile(file_);
    return text;
}

StdoutCapture::~StdoutCapture()
{
    finish();
    std::error_code ignored;
    fs::remove(file_, ignored);
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes)
{
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    previousSoft_ = previous.rlim_cur;
    previousHard_ = previous.rlim_max;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Only the soft limit drops: lowering the hard one could not be undone without privileges.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit()
{
    const rlimit previous{previousSoft_, previousHard_};
    // The limit goes back before the signal's default action, so no write in between can kill the
    // process.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, SIG_DFL);
}

std::string withoutWaitingOn(const fs::path& fifo, const std::function<std::string()>& attempt)
{
    auto result = std::async(std::launch::async, attempt);
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "waited on " << fifo;
        // Without a reader, a non-blocking open for writing fails at once instead of hanging here
        // too. With one, open and close let it proceed to end of file, so `get` can return.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    return result.get();
}

}  // namespace kadrello::test
