// The one reader of whole files: regular files only, never waited on, never more than its caller allows.
#include "core/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "support/test_support.h"

namespace kadrello::files {
namespace {

namespace fs = std::filesystem;
using kadrello::test::TempDir;

TEST(ReadRegularFile, ReadsTheWholeFileUpToItsLimitAndThroughALink) {
    TempDir dir;
    const std::string bytes = "ten bytes!";
    test::writeFile(dir / "model.dat", bytes);
    fs::create_symlink(dir / "model.dat", dir / "link.dat");
    EXPECT_EQ(readRegularFile(dir / "model.dat", bytes.size()), bytes);  // exactly at the limit
    EXPECT_EQ(readRegularFile(dir / "link.dat", 1000), bytes);
    const auto asBytes = readRegularFileBytes(dir / "model.dat", bytes.size());
    EXPECT_EQ(std::string(asBytes.begin(), asBytes.end()), bytes);
}

struct Refusal {
    const char* name;
    std::function<fs::path(const TempDir&)> make;
    const char* reason;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class UnreadableFile : public ::testing::TestWithParam<Refusal> {};

// Each is refused at once with an error naming the file and saying why; a FIFO or a device is never
// opened for a wait nor read from.
TEST_P(UnreadableFile, IsRefusedAtOnceNamingTheFileAndWhy) {
    TempDir dir;
    const fs::path file = GetParam().make(dir);
    const std::string message = test::withoutWaitingOn(dir / "fifo.dat", [&] {
        try {
            readRegularFile(file, 10);
            return std::string("read");
        } catch (const ReadError& e) {
            EXPECT_EQ(e.reason(), GetParam().reason);
            return std::string(e.what());
        }
    });
    EXPECT_EQ(message, "\"" + file.string() + "\": " + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFile,
    ::testing::Values(
        Refusal{"missing", [](const TempDir& dir) { return dir / "missing.dat"; }, "not found"},
        Refusal{"folder",
                [](const TempDir& dir) {
                    fs::create_directory(dir / "folder.dat");
                    return dir / "folder.dat";
                },
                "it is a folder"},
        Refusal{"fifo",
                [](const TempDir& dir) {
                    EXPECT_EQ(::mkfifo((dir / "fifo.dat").c_str(), 0600), 0);
                    return dir / "fifo.dat";
                },
                "not a regular file"},
        Refusal{"device", [](const TempDir&) { return fs::path("/dev/zero"); }, "not a regular file"},
        Refusal{"one_byte_over_the_limit",
                [](const TempDir& dir) {
                    test::writeFile(dir / "large.dat", "eleven byte");
                    return dir / "large.dat";
                },
                "larger than the 10 bytes allowed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The size a file states when it is opened is a guess: the kernel's own files state 0 and hold more.
// The limit holds for what is really read.
TEST(ReadRegularFile, TheLimitHoldsForTheBytesReadNotTheSizeStated) {
    const fs::path status = "/proc/self/status";
    struct stat info {};
    ASSERT_EQ(::stat(status.c_str(), &info), 0);
    ASSERT_EQ(info.st_size, 0);
    EXPECT_NE(readRegularFile(status, 1 << 20).find("Name:"), std::string::npos);
    try {
        readRegularFile(status, 100);
        FAIL() << "read past the limit";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.reason(), "larger than the 100 bytes allowed");
    }
}

// A file system that reports a full disk only when the file is closed: the write must not look done.
// A descriptor that is no longer open makes close fail (EBADF) without any other file's help; it is
// placed high, where no file opened meanwhile would take its number.
TEST(Descriptor, AFailingCloseIsReportedAndTheDescriptorIsGivenUp) {
    const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0);
    const int high = ::fcntl(opened, F_DUPFD_CLOEXEC, 900);
    ::close(opened);
    ASSERT_GE(high, 900);
    Descriptor file(high);
    ASSERT_EQ(::close(high), 0);
    errno = 0;
    EXPECT_FALSE(file.close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(file.isOpen());

    Descriptor sound(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(sound.isOpen());
    EXPECT_TRUE(sound.close());
}

std::atomic<int> signalsTaken{0};
void takeSignal(int) { ++signalsTaken; }

// Installs a handler for SIGUSR2 without SA_RESTART, so that a blocked read returns EINTR.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = takeSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR2, &action, &earlier_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR2, &earlier_, nullptr); }

private:
    struct sigaction earlier_ {};
};

// The writer interrupts the reader, blocked on an empty pipe, several times before it writes.
TEST(ReadToEnd, TakesUpAReadThatASignalInterrupted) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Descriptor readEnd(ends[0]), writeEnd(ends[1]);
    InterruptingSignal signal;
    signalsTaken = 0;
    const pthread_t reader = ::pthread_self();
    const std::string sent = "written after five signals";
    std::thread writer([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ::pthread_kill(reader, SIGUSR2);
        }
        writeAll(writeEnd.get(), sent.data(), sent.size());
        writeEnd.close();
    });
    std::string received, failure;
    try {
        received = readToEnd(readEnd.get(), "pipe", 1000);
    } catch (const ReadError& e) {
        failure = e.what();
    }
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(received, sent);
    EXPECT_EQ(signalsTaken.load(), 5);
}

// Nothing states a pipe's size: the buffer grows past its first guess.
TEST(ReadToEnd, ReadsAPipeLongerThanItsFirstGuess) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Descriptor readEnd(ends[0]), writeEnd(ends[1]);
    std::string sent(20000, 'x');
    sent.back() = 'y';
    ASSERT_TRUE(writeAll(writeEnd.get(), sent.data(), sent.size()));
    writeEnd.close();
    EXPECT_EQ(readToEnd(readEnd.get(), "pipe", 1 << 20), sent);
}


// A pipe states no size: its limit holds for the bytes that come, exactly: the limit itself passes,
// one byte more is refused, whether the buffer grew to reach it or the first guess held it.
TEST(ReadToEnd, APipeOfExactlyTheLimitPassesAndOneByteMoreIsRefused) {
    struct Case {
        std::uint64_t limit;
        std::size_t sent;
        bool accepted;
    };
    const Case cases[] = {
        {4095, 4095, true}, {4095, 4096, false},        // within the first guess
        {10000, 10000, true}, {10000, 10001, false},    // grown once past it
        {8192, 8192, true}, {8192, 8193, false},        // grown to exactly the limit, then full
        {200000, 200000, true}, {200000, 200001, false},  // more than the pipe holds: the writer waits
    };
    // A writer left blocked on a refused pipe gets EPIPE rather than the signal that ends the process.
    const auto earlier = ::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        Descriptor readEnd(ends[0]), writeEnd(ends[1]);
        const std::string sent(c.sent, 'p');
        std::thread writer([&] {
            writeAll(writeEnd.get(), sent.data(), sent.size());
            writeEnd.close();
        });
        std::string received, failure;
        try {
            received = readToEnd(readEnd.get(), "pipe", c.limit);
        } catch (const ReadError& e) {
            failure = e.what();
        }
        readEnd.close();
        writer.join();
        EXPECT_EQ(received.size(), c.accepted ? c.sent : 0u) << c.limit << " " << c.sent;
        EXPECT_EQ(failure.find("larger than the") != std::string::npos, !c.accepted) << c.limit << " " << c.sent << ": " << failure;
    }
    ::signal(SIGPIPE, earlier);
}

}  // namespace
}  // namespace kadrello::files
