#pragma once
// The memory that decoding pictures takes, shared by every thread that reads one: a decode asks for what
// it will hold, from the picture's header, before it takes any pixel memory.
//
// One budget serves the whole process. Its size is half the memory the machine had available when the
// first decode asked (MemAvailable of /proc/meminfo), kept between 512 MiB and 16 GiB; 2 GiB when that
// cannot be read. Half, because the searches that follow a decode take memory of their own beside the
// decoded pictures. A decode that would go past what is left waits, in the order of asking, until holds
// are given back; a picture that needs more than the whole budget is still read, alone: it waits until
// nothing else is held. A thread waiting here calls its stop check (core/stop_check.h) every 50 ms, so
// that a cancelled run or a closing window never waits for another thread's decode.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kadrello::render {

// What one picture's decode holds at its peak.
struct DecodeDemand {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
};

class DecodeHold;

// The share of `bytes` for one decode; waits for it as above. What the stop check throws goes
// through, and the place in the line is given up.
DecodeHold admitDecode(std::uint64_t bytes);

// A share of the decode budget, given back when it goes. Only admitDecode makes one that holds bytes.
class DecodeHold {
public:
    DecodeHold() = default;
    ~DecodeHold();
    DecodeHold(DecodeHold&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
    DecodeHold& operator=(DecodeHold&& other) noexcept;
    DecodeHold(const DecodeHold&) = delete;
    DecodeHold& operator=(const DecodeHold&) = delete;
    std::uint64_t bytes() const { return bytes_; }

private:
    friend DecodeHold admitDecode(std::uint64_t bytes);
    explicit DecodeHold(std::uint64_t bytes) : bytes_(bytes) {}
    void release() noexcept;
    std::uint64_t bytes_ = 0;
};

// The budget of a machine that has `availableBytes` to spare (nothing: it cannot say).
std::uint64_t decodeBudgetFor(std::optional<std::uint64_t> availableBytes);
// The budget's size in bytes (sized from this machine at the first call).
std::uint64_t decodeBudgetBytes();
// What the decodes under way hold, and how many wait for their share.
std::uint64_t decodeBytesHeld();
// What the latest decode asked for: the measure of what loading the next photograph of a run will
// hold (a folder's photographs are mostly of one size). 0 before the first decode.
std::uint64_t latestDecodeBytes();
std::size_t decodesWaiting();

// A budget of `bytes` for as long as it lives (tests and benchmarks), then the one before again, with no
// latest decode known. Set it while no decode is under way.
class DecodeBudgetForTests {
public:
    explicit DecodeBudgetForTests(std::uint64_t bytes);
    ~DecodeBudgetForTests();
    DecodeBudgetForTests(const DecodeBudgetForTests&) = delete;
    DecodeBudgetForTests& operator=(const DecodeBudgetForTests&) = delete;

private:
    std::uint64_t previous_;
};

}  // namespace kadrello::render
