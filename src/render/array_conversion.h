#pragma once
// Channel-order conversion between the blue-green-red arrays used everywhere and the red-green-blue(-alpha)
// pixel layout of picture objects that draw text (a QImage in Format_RGB888 / Format_RGBA8888 can wrap
// the result of cv2pil without copying).
#include <opencv2/core.hpp>

namespace kadrello::render {

// A copy in red-green-blue order: three channels BGR → RGB, four BGRA → RGBA; one channel, or any other
// count, is copied unchanged. The caller's array is never changed.
cv::Mat cv2pil(const cv::Mat& image);

// Back to the array layout: three channels RGB → BGR, four RGBA → BGRA, others unchanged.
cv::Mat pil2cv(const cv::Mat& picture);

}  // namespace kadrello::render
