#pragma once
// What a model hands the geometry is checked where it enters our code: a studio's model file may answer
// anything, NaN or a point a thousand faces away, and the pictures cut from its answers are sized by
// them. A value that fails makes the model's answer no answer, with one line for the log.
#include "core/errors.h"

#include <opencv2/core/types.hpp>

#include <cmath>
#include <cstdio>
#include <string>

namespace kadrello::face {

// A landmark model's answer that cannot be a face: the face search takes the photograph for one
// without a face (the model answers nonsense for it, and nothing of the answer may place a cut).
class ModelOutputRefused : public Error {
public:
    using Error::Error;
};

// Whether (x, y) is a point at most `margin` (across, down) outside the rectangle of `size` (pixels of
// the picture the model was shown); NaN and infinities are outside.
inline bool insideWithMargin(double x, double y, cv::Size2d size, cv::Size2d margin) {
    return x >= -margin.width && x <= size.width + margin.width && y >= -margin.height &&
           y <= size.height + margin.height;
}
inline bool insideWithMargin(double x, double y, cv::Size2d size, double margin) {
    return insideWithMargin(x, y, size, cv::Size2d(margin, margin));
}

// The log line of a refused answer: "<model> output refused: <why>".
inline void logRefusedOutput(const std::string& model, const std::string& why) {
    std::printf("%s output refused: %s\n", model.c_str(), why.c_str());
    std::fflush(stdout);
}

}  // namespace kadrello::face
