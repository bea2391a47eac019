#pragma once
// The full-resolution picture of a search, turned and tilted like its face image. Turning and tilting
// 24 megapixels with Lanczos costs up to two seconds on one core, while the search itself works on the
// smaller images only; so the picture is turned and tilted when a render first asks for it, once, and
// every copy of the value shares that result.
#include <opencv2/core.hpp>

#include <memory>

namespace kadrello::face {

class FullImage {
public:
    FullImage() = default;
    // `source` as read (BGR, upright by its EXIF orientation), the quarter-turn index (0..3) and the
    // tilt in degrees to apply.
    FullImage(cv::Mat source, int quarterTurn, double tiltDeg);

    // The turned and tilted picture, made at the first call (from any thread), the same object after.
    const cv::Mat& image() const;
    // Its size, known without turning or tilting anything.
    cv::Size size() const { return size_; }
    bool empty() const { return size_.empty(); }

private:
    struct Pending;
    std::shared_ptr<Pending> pending_;
    cv::Size size_;
};

}  // namespace kadrello::face
