#pragma once
// Sharpening of a rendered photo slot.
#include <opencv2/core.hpp>

namespace kadrello::render {

// Filters every channel with the identity plus `k` times the negative four-neighbour Laplacian
// (mirrored edges without repeating the edge pixel) in 64-bit floating point, then clips to 0..255 and
// drops the fraction. Returns an 8-bit image of the same size and channel count.
cv::Mat sharpen_laplacian_4neighbor(const cv::Mat& thisPartImg, double k);

}  // namespace kadrello::render
