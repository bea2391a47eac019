#pragma once
// How a tensor's shape is counted and written, the same everywhere a model is checked or refused.
#include <cstdint>
#include <string>
#include <vector>

namespace kadrello::ml {

// The number of elements of a tensor of `shape` (1 for a scalar); a product beyond int64 stays at the
// largest int64, so that a damaged shape reads as too large instead of wrapping round to a small one.
int64_t elementCount(const std::vector<int>& shape);

enum class ShapeStyle {
    Bracketed,  // "[1 256 256 3]", as the model layer's messages write shapes
    Times,      // "1×256×256×3", as the messages to a studio write them ("" for a scalar)
};

std::string shapeText(const std::vector<int>& shape, ShapeStyle style = ShapeStyle::Bracketed);

}  // namespace kadrello::ml
