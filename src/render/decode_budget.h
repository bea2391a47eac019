#pragma once
// The memory that decoding pictures takes, shared by every thread that reads one: a decode asks for what
// it will hold, from the picture's header, before it takes any pixel memory.
#include <cstdint>

namespace kadrello::render {

// What one picture's decode holds at its peak.
struct DecodeDemand {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t bytes = 0;
};

// A share of the decode budget, given back when it goes.
class DecodeHold {
public:
    DecodeHold() = default;
    explicit DecodeHold(std::uint64_t bytes) : bytes_(bytes) {}
    ~DecodeHold();
    DecodeHold(DecodeHold&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
    DecodeHold& operator=(DecodeHold&& other) noexcept;
    DecodeHold(const DecodeHold&) = delete;
    DecodeHold& operator=(const DecodeHold&) = delete;
    std::uint64_t bytes() const { return bytes_; }

private:
    std::uint64_t bytes_ = 0;
};

// The share of `bytes` for one decode.
DecodeHold admitDecode(std::uint64_t bytes);

}  // namespace kadrello::render
