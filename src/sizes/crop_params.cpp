#include "sizes/crop_params.h"

#include "core/pyformat.h"
#include "sizes/size_errors.h"

namespace kadrello::sizes {
namespace {

// Share of the frame height taken by the head at zoom_hosei 1.
constexpr double kHeadShareOfFrame = 0.6406666667;
// Crown share of the frame height (0.273 / 3.3) and the half frame (1.65 / 3.3).
constexpr double kCrownParam = 0.273;
constexpr double kHalfFrame = 1.65;
constexpr double kFrameHeight = 3.3;

}  // namespace

CropParams computeCropParams(const SizeInput& size, double mode_hosei)
{
    // The order of the operations is part of the result: golden values depend on it to the last bit.
    CropParams p;
    p.margin = (size.margin / 10) * mode_hosei;
    p.head_size = (size.head / 10) * mode_hosei;
    p.head_top_pos = (size.top / 10) * mode_hosei + p.margin;
    const double real_width = (size.width / 10) * mode_hosei;
    const double real_height = (size.height / 10) * mode_hosei;
    p.yoko_size = real_width + p.margin * 2;
    p.tate_size = real_height + p.margin * 2;
    p.x_hosei = 0;
    const double divisor = p.tate_size * kHeadShareOfFrame;
    if (divisor == 0)
        throw SizeTableError("float division by zero");
    p.zoom_hosei = p.head_size / divisor;
    const double currento_top_wariai = (kHalfFrame - (kHalfFrame - kCrownParam) * p.zoom_hosei) / kFrameHeight;
    const double current_tate_pos = currento_top_wariai * p.tate_size;
    p.y_hosei = -(current_tate_pos - p.head_top_pos) / p.tate_size * 100;
    return p;
}

std::string defaultVerticalGuides(const CropParams& p)
{
    if (p.margin > 0)
        return py::str(p.margin) + ":" + py::str(p.yoko_size / 2) + ":" + py::str(p.yoko_size - p.margin);
    return py::str(p.yoko_size / 2);
}

std::string defaultHorizontalGuides(const CropParams& p)
{
    const std::string crownAndChin = py::str(p.head_top_pos) + ":" + py::str(p.head_top_pos + p.head_size);
    if (p.margin > 0)
        return py::str(p.margin) + ":" + crownAndChin + ":" + py::str(p.tate_size - p.margin);
    return crownAndChin;
}

}  // namespace kadrello::sizes
