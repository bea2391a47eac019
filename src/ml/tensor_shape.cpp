/*
 * Multiplies a shape's dimensions into an element count and joins them into text for messages.
 */
#include "ml/tensor_shape.h"

#include <limits>

namespace kadrello::ml {

int64_t elementCount(const std::vector<int>& shape) {
    int64_t count = 1;
    for (int d : shape)
        if (__builtin_mul_overflow(count, int64_t(d), &count)) return std::numeric_limits<int64_t>::max();
    return count;
}

std::string shapeText(const std::vector<int>& shape, ShapeStyle style) {
    const bool bracketed = style == ShapeStyle::Bracketed;
    std::string text = bracketed ? "[" : "";
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? (bracketed ? " " : "×") : "") + std::to_string(shape[i]);
    // An empty shape comes out as "[]" here, because the closing bracket does not depend on there
    // being dimensions.
    return bracketed ? text + "]" : text;
}

}  // namespace kadrello::ml
