#pragma once
// Turning an image about its centre, and random names.
#include <string>

#include <opencv2/core.hpp>

namespace kadrello::render {

// Turns `img` (three dimensions: height × width × channels) by `deg` degrees about the pixel
// (int(w / 2), int(h / 2)); positive angles turn clockwise on screen. The size is kept, corners that
// leave the frame are lost and the areas that enter it are white. A one-channel image throws ValueError.
cv::Mat rotateImg(const cv::Mat& img, double deg);

// The 2 × 3 affine matrix (source to destination) with which rotateImg turns an image of `size`.
cv::Mat rotationMatrix(cv::Size size, double deg);

// `n` characters drawn uniformly from a–z and 0–9 (not for secrets).
std::string randomname(int n);

}  // namespace kadrello::render
