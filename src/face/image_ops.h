#pragma once
// Image operations the face finding applies to its working copies.
#include "render/rotation.h"

#include <opencv2/core.hpp>

namespace kadrello::face {

// Size of a picture shrunk so that its long side is at most `limit` (a square takes the width branch);
// never enlarged. Both sides stay at least one pixel: a 10000 × 1 strip would otherwise become 750 × 0.
cv::Size shrunkSize(cv::Size size, int limit);
cv::Mat shrinkToLongSide(const cv::Mat& image, int limit);

// Size after fitting into xmax × ymax, or the size unchanged when it already fits or xmax <= 0.
cv::Size fittedSize(cv::Size size, int xmax, int ymax);
cv::Mat fitInto(const cv::Mat& image, int xmax, int ymax);

// Turns by a quarter-turn index (0..3, see face_types.h); 0 returns a shallow copy.
cv::Mat turnQuarter(const cv::Mat& image, int quarterTurn);

// Turns about the centre by `deg` degrees, positive clockwise on screen, uncovered corners white.
using render::rotateImg;

cv::Mat bgrToRgb(const cv::Mat& image);
cv::Mat rgbToBgr(const cv::Mat& image);

}  // namespace kadrello::face
