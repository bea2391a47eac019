/*
 * Translates axes, shapes and data between the file's and the net's order. The two constant
 * permutations are inverses, so toFileLayout undoes toNetLayout; permuted does the copying for
 * both.
 */
#include "ml/tensor_layout.h"

#include <cstring>

namespace kadrello::ml {
namespace {

const std::vector<int> kNhwcToNchw = {0, 3, 1, 2};
const std::vector<int> kNchwToNhwc = {0, 2, 3, 1};

std::vector<int> dimsOf(const cv::Mat& m) {
    return std::vector<int>(m.size.p, m.size.p + m.dims);
}

}  // namespace

int netAxis(int axis, int rank) {
    if (axis < 0) axis += rank;
    if (rank != 4) return axis;
    // The table doubles as a lookup from file axis to net axis: file axis 3, or -1, gives 1.
    return kNchwToNhwc[axis];
}

std::vector<int> netShape(const std::vector<int>& fileShape) {
    if (fileShape.size() != 4) return fileShape;
    return {fileShape[0], fileShape[3], fileShape[1], fileShape[2]};
}

cv::Mat permuted(const cv::Mat& source, const std::vector<int>& order) {
    CV_Assert(source.isContinuous() && static_cast<int>(order.size()) == source.dims);
    const auto inDims = dimsOf(source);
    const int rank = source.dims;
    // Strides count elements, not bytes. For 1×2×3×4 they are 24, 12, 4, 1; order {0, 3, 1, 2}
    // makes them 24, 1, 12, 4 over an output of 1×4×2×3.
    std::vector<size_t> inStride(rank, 1);
    for (int i = rank - 2; i >= 0; --i) inStride[i] = inStride[i + 1] * inDims[i + 1];
    std::vector<int> outDims(rank);
    std::vector<size_t> strideOfOut(rank);
    for (int i = 0; i < rank; ++i) {
        outDims[i] = inDims[order[i]];
        strideOfOut[i] = inStride[order[i]];
    }
    cv::Mat out(rank, outDims.data(), source.type());
    const size_t element = source.elemSize();
    const auto* in = source.ptr<uchar>();
    auto* o = out.ptr<uchar>();
    std::vector<int> index(rank, 0);
    for (size_t n = 0; n < out.total(); ++n) {
        size_t from = 0;
        for (int i = 0; i < rank; ++i) from += index[i] * strideOfOut[i];
        std::memcpy(o + n * element, in + from * element, element);
        // Counts like an odometer, last axis fastest, matching the order in which n fills the
        // output; a full axis resets and carries leftwards.
        for (int i = rank - 1; i >= 0 && ++index[i] == outDims[i]; --i) index[i] = 0;
    }
    return out;
}

cv::Mat toNetLayout(const cv::Mat& fileTensor) {
    // Other ranks are cloned, so the result never shares its data with the argument.
    return fileTensor.dims == 4 ? permuted(fileTensor, kNhwcToNchw) : fileTensor.clone();
}

cv::Mat toFileLayout(const cv::Mat& netTensor) {
    return netTensor.dims == 4 ? permuted(netTensor, kNchwToNhwc) : netTensor.clone();
}

}  // namespace kadrello::ml
