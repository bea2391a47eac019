#pragma once
// What the preview's adapters share: the render options read from the window, and the step that puts
// a finished picture into the preview image.
#include <opencv2/core.hpp>

#include "render/sheet_composer.h"

namespace kadrello::window {

class RootWidget;

// Background replacement and its choice as the option panel shows them, and whether a movement is
// under way (then the slow background step waits for the end of the movement).
render::SlotRenderOptions previewRenderOptions(RootWidget& root);
// Shows `page` (BGR, top row first) in cutImg, filling its box; nothing without a preview panel.
void showOnPreview(RootWidget& root, const cv::Mat& page);

}  // namespace kadrello::window
