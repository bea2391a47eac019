#include "render/sharpen.h"

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::render {
namespace {

std::uint8_t clipAndTruncate(double value) {
    if (!(value > 0.0)) return 0;  // NaN too
    if (value >= 255.0) return 255;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// The kernel (0, −k, 0), (−k, 1 + 4k, −k), (0, −k, 0) is applied as v + k·(4v − sum of the four
// neighbours). Summed term by term in floating point, the kernel leaves a flat area of 77 at
// 76.99999999999999 for k = 0.13, which the truncation turns into 76; in this form the bracket is exact
// for whole-number pixels, so flat areas keep their value for every k.
//
// The bracket is a whole number between -1020 and 1020, so k times it is taken from a table: the same
// double products as computing them per pixel, without widening the image to 64 bits (the preview
// sharpens on every slider step).
cv::Mat sharpen_laplacian_4neighbor(const cv::Mat& thisPartImg, double k) {
    CV_Assert(thisPartImg.depth() == CV_8U);
    constexpr int kMaxBracket = 4 * 255;
    std::vector<double> scaled(2 * kMaxBracket + 1);
    for (int b = -kMaxBracket; b <= kMaxBracket; ++b) scaled[b + kMaxBracket] = k * static_cast<double>(b);

    cv::Mat framed;  // one mirrored pixel around, without repeating the edge pixel
    cv::copyMakeBorder(thisPartImg, framed, 1, 1, 1, 1, cv::BORDER_REFLECT_101);
    const int channels = thisPartImg.channels();
    const int rowValues = thisPartImg.cols * channels;
    cv::Mat sharpened(thisPartImg.size(), CV_8UC(channels));
    for (int y = 0; y < thisPartImg.rows; ++y) {
        const std::uint8_t* above = framed.ptr<std::uint8_t>(y) + channels;
        const std::uint8_t* row = framed.ptr<std::uint8_t>(y + 1) + channels;
        const std::uint8_t* below = framed.ptr<std::uint8_t>(y + 2) + channels;
        std::uint8_t* out = sharpened.ptr<std::uint8_t>(y);
        for (int i = 0; i < rowValues; ++i) {
            const int bracket = 4 * row[i] - (above[i] + below[i] + row[i - channels] + row[i + channels]);
            out[i] = clipAndTruncate(static_cast<double>(row[i]) + scaled[bracket + kMaxBracket]);
        }
    }
    return sharpened;
}

}  // namespace kadrello::render
