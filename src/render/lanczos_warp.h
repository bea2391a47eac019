#pragma once
// An affine warp with 8 × 8 Lanczos interpolation and a border of one colour (black unless given), for
// 8-bit images of one or three channels, whose result is bit for bit that of
//   cv::warpAffine(src, dst, forward, size, cv::INTER_LANCZOS4, cv::BORDER_CONSTANT, border)
// with the OpenCV this program is built on, but several times faster: OpenCV's Lanczos remap is plain
// scalar code, and it is most of the time of a preview render during a drag.
//
// It follows OpenCV's fixed-point arithmetic step by step: the inverted matrix, source coordinates in
// 1/32 pixel, the 1024-entry table of 8 × 8 integer weights (sum 32768 each), the rounding of the
// weighted sum to 8 bits. Only the summation is reordered, which an integer sum allows.
#include <opencv2/core.hpp>

namespace kadrello::render {

// `forward` maps source pixel coordinates to destination ones, as warpAffine takes it without
// WARP_INVERSE_MAP. Other image types are handed to cv::warpAffine itself.
cv::Mat warpAffineLanczos(const cv::Mat& src, const cv::Matx23d& forward, cv::Size size,
                          const cv::Scalar& border = cv::Scalar::all(0));

}  // namespace kadrello::render
