#include "render/array_conversion.h"

#include <opencv2/imgproc.hpp>

namespace kadrello::render {
namespace {

// Swapping the first and third channel is its own inverse.
cv::Mat swapRedAndBlue(const cv::Mat& image) {
    cv::Mat swapped;
    if (image.channels() == 3) cv::cvtColor(image, swapped, cv::COLOR_BGR2RGB);
    else if (image.channels() == 4) cv::cvtColor(image, swapped, cv::COLOR_BGRA2RGBA);
    else swapped = image.clone();
    return swapped;
}

}  // namespace

cv::Mat cv2pil(const cv::Mat& image) { return swapRedAndBlue(image); }

cv::Mat pil2cv(const cv::Mat& picture) { return swapRedAndBlue(picture); }

}  // namespace kadrello::render
