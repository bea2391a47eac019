#include "render/decode_budget.h"

#include <utility>

namespace kadrello::render {

DecodeHold::~DecodeHold() = default;

DecodeHold& DecodeHold::operator=(DecodeHold&& other) noexcept {
    std::swap(bytes_, other.bytes_);
    return *this;
}

DecodeHold admitDecode(std::uint64_t bytes) { return DecodeHold(bytes); }

}  // namespace kadrello::render
