#pragma once
// The .tflite format stores images as batch, row, column, channel (NHWC); OpenCV's dnn engine works
// on batch, channel, row, column (NCHW). Every 4-D tensor lives in the net in NCHW order; tensors of
// other ranks keep the file's order. These helpers translate shapes, axes and data between the two.
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::ml {

// The net's axis that holds the file's axis `axis` of a tensor of the given rank (negative axes count
// from the end, as in the format).
int netAxis(int axis, int rank);

// The shape a tensor of the file's shape has inside the net.
std::vector<int> netShape(const std::vector<int>& fileShape);

// The data of a float or int32 tensor with its axes reordered: output axis i is input axis order[i].
cv::Mat permuted(const cv::Mat& source, const std::vector<int>& order);

// A tensor in the file's order (its dims are the file's shape) as the net holds it, and back.
cv::Mat toNetLayout(const cv::Mat& fileTensor);
cv::Mat toFileLayout(const cv::Mat& netTensor);

}  // namespace kadrello::ml
