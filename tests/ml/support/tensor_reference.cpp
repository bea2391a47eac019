/*
 * Computes expected operator results cell by cell, with no blocking or vector code, so that a test
 * can compare another implementation against them. The convolution and the pooling gather: for
 * each output cell they walk the window over the input, with size and padding from outputSize and
 * padBefore. The transposed convolution scatters each input cell over the output instead, and the
 * resize maps each output cell back to a source position. The operators handle batch 0 alone and
 * return a new 1×H×W×C float tensor made by tensorOf. No state is kept between calls.
 */
#include "ml/support/tensor_reference.h"

#include <algorithm>
#include <cmath>

namespace kadrello::test {
namespace {

// Names the four extents of a tensor; the matrix must have four dimensions, since size[3] is read.
struct Nhwc {
    int n, h, w, c;
    explicit Nhwc(const cv::Mat& m) : n(m.size[0]), h(m.size[1]), w(m.size[2]), c(m.size[3]) {}
};

float at(const cv::Mat& m, int a, int b, int c, int d) {
    // Mat::at takes at most three separate indices, so a fourth axis needs the index array.
    const int idx[4] = {a, b, c, d};
    return m.at<float>(idx);
}

float& at(cv::Mat& m, int a, int b, int c, int d) {
    const int idx[4] = {a, b, c, d};
    return m.at<float>(idx);
}

// SAME rounds in / stride up and ignores the kernel; VALID counts only the windows that fit whole.
// With in 4, kernel 3, stride 2 and dilation 1, SAME gives (4 + 1) / 2 = 2 and VALID gives (4 - 3
// + 2) / 2 = 1.
int outputSize(int in, int kernel, int stride, int dilation, Pad pad) {
    const int effective = (kernel - 1) * dilation + 1;
    return pad == Pad::Same ? (in + stride - 1) / stride : (in - effective + stride) / stride;
}

// Padding is what the last window needs beyond the input, and the halving rounds down, so an odd
// cell falls after the input. With in 4, out 2, kernel 3 and stride 2 the total is 2 + 3 - 4 = 1,
// so 0 go before and 1 after. The clamp to 0 covers strides larger than the kernel, which leave
// input cells over.
int padBefore(int in, int out, int kernel, int stride, int dilation) {
    const int effective = (kernel - 1) * dilation + 1;
    return std::max((out - 1) * stride + effective - in, 0) / 2;
}

}  // namespace

cv::Mat randomTensor(const std::vector<int>& shape, unsigned seed, float low, float high) {
    cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
    // The generator is local and seeded by the caller, so the same seed and shape give the same
    // values whatever ran before.
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
}

std::vector<float> valuesOf(const cv::Mat& tensor) {
    // A view with gaps between its rows cannot be read as one run of floats; clone packs it first.
    // The tensor must hold CV_32F.
    const cv::Mat dense = tensor.isContinuous() ? tensor : tensor.clone();
    return std::vector<float>(dense.ptr<float>(), dense.ptr<float>() + dense.total());
}

std::vector<int> shapeOf(const cv::Mat& tensor) {
    return std::vector<int>(tensor.size.p, tensor.size.p + tensor.dims);
}

// The number of values must equal the product of the shape: the copy writes all of them from the
// first element on, last axis fastest.
cv::Mat tensorOf(const std::vector<int>& shape, const std::vector<float>& values) {
    cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
    std::copy(values.begin(), values.end(), m.ptr<float>());
    return m;
}

cv::Mat convolutionReference(const cv::Mat& input, const cv::Mat& weights, const std::vector<float>& bias,
                             const ConvParams& conv, int groups) {
    const Nhwc in(input);
    const int outC = weights.size[0], kh = weights.size[1], kw = weights.size[2], perGroup = weights.size[3];
    const int outH = outputSize(in.h, kh, conv.strideH, conv.dilationH, conv.pad);
    const int outW = outputSize(in.w, kw, conv.strideW, conv.dilationW, conv.pad);
    const int top = conv.pad == Pad::Same ? padBefore(in.h, outH, kh, conv.strideH, conv.dilationH) : 0;
    const int left = conv.pad == Pad::Same ? padBefore(in.w, outW, kw, conv.strideW, conv.dilationW) : 0;
    // Output channels are split evenly, so groups must divide outC. With outC 6 and 3 groups each
    // group makes 2 channels, and o = 4 belongs to group 2. A depthwise convolution is the case
    // where groups equals the input channels and perGroup is 1.
    const int outPerGroup = outC / groups;
    cv::Mat out = tensorOf({1, outH, outW, outC}, std::vector<float>(outH * outW * outC, 0.0f));
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
            for (int o = 0; o < outC; ++o) {
                // The sum is kept in double and narrowed once at the end, so rounding does not
                // build up over large windows.
                double sum = bias.empty() ? 0.0 : bias[o];
                const int g = o / outPerGroup;
                for (int ky = 0; ky < kh; ++ky)
                    for (int kx = 0; kx < kw; ++kx) {
                        const int iy = y * conv.strideH - top + ky * conv.dilationH;
                        const int ix = x * conv.strideW - left + kx * conv.dilationW;
                        // Skipping a cell outside the input is the same as padding with zeros.
                        if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;
                        for (int i = 0; i < perGroup; ++i)
                            sum += at(input, 0, iy, ix, g * perGroup + i) * at(weights, o, ky, kx, i);
                    }
                at(out, 0, y, x, o) = static_cast<float>(sum);
            }
    return out;
}

// Takes the output size from the caller, because several output sizes can belong to one input size
// and stride.
cv::Mat transposedConvolutionReference(const cv::Mat& input, const cv::Mat& weights, const std::vector<float>& bias,
                                       int strideH, int strideW, int outH, int outW) {
    const Nhwc in(input);
    const int outC = weights.size[0], kh = weights.size[1], kw = weights.size[2];
    const int top = std::max((in.h - 1) * strideH + kh - outH, 0) / 2;
    const int left = std::max((in.w - 1) * strideW + kw - outW, 0) / 2;
    cv::Mat out = tensorOf({1, outH, outW, outC}, std::vector<float>(outH * outW * outC, 0.0f));
    // The bias goes in before the scattering, once per output cell; inside the loops below it
    // would be added once for every overlapping window.
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
            for (int o = 0; o < outC; ++o) at(out, 0, y, x, o) = bias.empty() ? 0.0f : bias[o];
    for (int iy = 0; iy < in.h; ++iy)
        for (int ix = 0; ix < in.w; ++ix)
            for (int ky = 0; ky < kh; ++ky)
                for (int kx = 0; kx < kw; ++kx) {
                    const int y = iy * strideH - top + ky, x = ix * strideW - left + kx;
                    // Cells that land in the cropped border are dropped. With in 2, stride 2,
                    // kernel 3 and outH 4 the crop before is (2 + 3 - 4) / 2 = 0, so input row 1
                    // reaches rows 2, 3 and 4, and row 4 is left out.
                    if (y < 0 || y >= outH || x < 0 || x >= outW) continue;
                    for (int o = 0; o < outC; ++o)
                        for (int i = 0; i < in.c; ++i)
                            at(out, 0, y, x, o) += at(input, 0, iy, ix, i) * at(weights, o, ky, kx, i);
                }
    return out;
}

cv::Mat poolReference(const cv::Mat& input, int kernelH, int kernelW, int strideH, int strideW, Pad pad, bool max) {
    const Nhwc in(input);
    const int outH = outputSize(in.h, kernelH, strideH, 1, pad), outW = outputSize(in.w, kernelW, strideW, 1, pad);
    const int top = pad == Pad::Same ? padBefore(in.h, outH, kernelH, strideH, 1) : 0;
    const int left = pad == Pad::Same ? padBefore(in.w, outW, kernelW, strideW, 1) : 0;
    cv::Mat out = tensorOf({1, outH, outW, in.c}, std::vector<float>(outH * outW * in.c, 0.0f));
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
            for (int c = 0; c < in.c; ++c) {
                // The maximum starts from -1e30, so the input values must lie above that.
                double sum = 0, best = -1e30;
                int count = 0;
                for (int ky = 0; ky < kernelH; ++ky)
                    for (int kx = 0; kx < kernelW; ++kx) {
                        const int iy = y * strideH - top + ky, ix = x * strideW - left + kx;
                        if (iy < 0 || iy >= in.h || ix < 0 || ix >= in.w) continue;
                        const float v = at(input, 0, iy, ix, c);
                        sum += v;
                        best = std::max<double>(best, v);
                        ++count;
                    }
                // count is at least 1 here, as the size and padding rules make each window overlap
                // the input. At a padded corner a 3×3 window may cover just 4 cells, and the
                // average divides by 4, not 9.
                at(out, 0, y, x, c) = static_cast<float>(max ? best : sum / count);
            }
    return out;
}

cv::Mat resizeBilinearReference(const cv::Mat& input, int outH, int outW, bool alignCorners, bool halfPixel) {
    const Nhwc in(input);
    // Finds the two source cells around output position o and the weight of the higher one.
    // Half-pixel with in 2 and out 4 has scale 0.5: o = 1 gives s = 0.25, so cells 0 and 1 with
    // weight 0.25.
    auto source = [&](int o, int inSize, int outSize, double& lerp, int& low, int& high) {
        // An output of one cell has no second corner to align and would divide by zero, so it
        // takes the plain ratio.
        const double scale = alignCorners && outSize > 1 ? double(inSize - 1) / (outSize - 1) : double(inSize) / outSize;
        const double s = halfPixel ? (o + 0.5) * scale - 0.5 : o * scale;
        const double f = std::floor(s);
        // Half-pixel positions can fall before the first cell: s = -0.25 has floor -1, and low and
        // high both become 0. The weight of 0.75 then does no harm, since it blends a cell with
        // itself.
        low = std::max(static_cast<int>(f), 0);
        high = std::min(static_cast<int>(std::ceil(s)), inSize - 1);
        lerp = s - f;
    };
    cv::Mat out = tensorOf({1, outH, outW, in.c}, std::vector<float>(outH * outW * in.c, 0.0f));
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x) {
            double ly, lx;
            int y0, y1, x0, x1;
            source(y, in.h, outH, ly, y0, y1);
            source(x, in.w, outW, lx, x0, x1);
            for (int c = 0; c < in.c; ++c) {
                // Blends along the columns in both rows first, then between the two rows.
                const double top = at(input, 0, y0, x0, c) + (at(input, 0, y0, x1, c) - at(input, 0, y0, x0, c)) * lx;
                const double bottom = at(input, 0, y1, x0, c) + (at(input, 0, y1, x1, c) - at(input, 0, y1, x0, c)) * lx;
                at(out, 0, y, x, c) = static_cast<float>(top + (bottom - top) * ly);
            }
        }
    return out;
}

}  // namespace kadrello::test
