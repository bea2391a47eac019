#pragma once
// Two small helpers of the run's searches: the direction between two points (the finder-pattern corner
// test of the plate search) and a face descriptor as a fixed array of 128 values (the person grouping
// compares them by Euclidean distance).
#include <array>
#include <cstddef>
#include <stdexcept>

namespace kadrello::batch {

// Direction from (x, y) to (x2, y2) in degrees, -180 .. 180, image coordinates (y downwards): 0 points
// right, 90 down, 180 left, -90 up.
double getRadian(double x, double y, double x2, double y2);

using Descriptor = std::array<double, 128>;

// Copies the values of `vector` (anything with size() and operator[]) into 128 doubles, zero-filled
// after a shorter vector. A longer one throws std::out_of_range: a descriptor has 128 values, and any
// other length means the wrong model.
template <typename Vector>
Descriptor dlibVect_to_numpyNDArray(const Vector& vector)
{
    Descriptor values{};
    const std::size_t count = static_cast<std::size_t>(vector.size());
    if (count > values.size())
        throw std::out_of_range("index 128 is out of bounds for axis 0 with size 128");
    for (std::size_t i = 0; i < count; ++i)
        values[i] = static_cast<double>(vector[static_cast<long>(i)]);
    return values;
}

}  // namespace kadrello::batch
