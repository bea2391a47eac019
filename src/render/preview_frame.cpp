/*
 * Scales a frame height to an output's aspect: 600 high at 10 × 15 gives 400.
 */
#include "render/preview_frame.h"

#include "core/pyarith.h"

namespace kadrello::render {

std::optional<int> previewFrameWidth(double frameHeight, const FrameAspect& aspect)
{
    if (aspect.h == 0)
        return std::nullopt;
    return static_cast<int>(py::trunc(frameHeight / aspect.h * aspect.w));
}

}  // namespace kadrello::render
