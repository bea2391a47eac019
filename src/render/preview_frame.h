#pragma once
// The preview frame takes the aspect of the output size it shows.
#include <optional>

#include "render/sheet_composer.h"

namespace kadrello::render {

// Width of a frame `frameHeight` pixels high for an output of `aspect`: the height ÷ the output's
// height × its width, truncated. Nothing when the output's height is 0 (the frame is left as it is).
std::optional<int> previewFrameWidth(double frameHeight, const FrameAspect& aspect);

}  // namespace kadrello::render
