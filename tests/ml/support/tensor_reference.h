#pragma once
// Plain-loop references of the operators, written from the format's documented semantics (NHWC
// tensors, padding and rounding rules), independent of the reader and of OpenCV's dnn module.
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::test {

// An n-dimensional CV_32F tensor of `shape` filled with uniform values in [low, high) from `seed`.
cv::Mat randomTensor(const std::vector<int>& shape, unsigned seed, float low = -1.0f, float high = 1.0f);
std::vector<float> valuesOf(const cv::Mat& tensor);
std::vector<int> shapeOf(const cv::Mat& tensor);
cv::Mat tensorOf(const std::vector<int>& shape, const std::vector<float>& values);

enum class Pad { Same, Valid };

struct ConvParams {
    int strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    Pad pad = Pad::Same;
};

// Grouped convolution: input 1×H×W×C, weights O×KH×KW×(C/groups), bias O (may be empty).
cv::Mat convolutionReference(const cv::Mat& input, const cv::Mat& weights, const std::vector<float>& bias,
                             const ConvParams& conv, int groups);
// Transposed convolution: input 1×H×W×C, weights O×KH×KW×C, output 1×outH×outW×O with the smaller
// half of the total padding before.
cv::Mat transposedConvolutionReference(const cv::Mat& input, const cv::Mat& weights, const std::vector<float>& bias,
                                       int strideH, int strideW, int outH, int outW);
// Pooling of 1×H×W×C; averages count only cells inside the input.
cv::Mat poolReference(const cv::Mat& input, int kernelH, int kernelW, int strideH, int strideW, Pad pad, bool max);
// Bilinear resize of 1×H×W×C with the format's three coordinate modes.
cv::Mat resizeBilinearReference(const cv::Mat& input, int outH, int outW, bool alignCorners, bool halfPixel);

}  // namespace kadrello::test
