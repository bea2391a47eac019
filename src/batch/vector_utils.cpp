/*
 * Converts the atan2 angle between two points from radians to degrees.
 */
#include "batch/vector_utils.h"

#include <cmath>
#include <numbers>

namespace kadrello::batch {

double getRadian(double x, double y, double x2, double y2)
{
    return std::atan2(y2 - y, x2 - x) * (180.0 / std::numbers::pi);
}

}  // namespace kadrello::batch
