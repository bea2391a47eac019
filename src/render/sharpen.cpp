#include "render/sharpen.h"

#include <cstdint>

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
cv::Mat sharpen_laplacian_4neighbor(const cv::Mat& thisPartImg, double k) {
    cv::Mat wide;
    thisPartImg.convertTo(wide, CV_64F);
    cv::Mat framed;  // one mirrored pixel around, without repeating the edge pixel
    cv::copyMakeBorder(wide, framed, 1, 1, 1, 1, cv::BORDER_REFLECT_101);
    const int channels = wide.channels();
    const int rowValues = wide.cols * channels;
    cv::Mat sharpened(wide.size(), CV_8UC(channels));
    for (int y = 0; y < wide.rows; ++y) {
        const double* above = framed.ptr<double>(y) + channels;
        const double* row = framed.ptr<double>(y + 1) + channels;
        const double* below = framed.ptr<double>(y + 2) + channels;
        std::uint8_t* out = sharpened.ptr<std::uint8_t>(y);
        for (int i = 0; i < rowValues; ++i) {
            const double neighbours = above[i] + below[i] + row[i - channels] + row[i + channels];
            out[i] = clipAndTruncate(row[i] + k * (4.0 * row[i] - neighbours));
        }
    }
    return sharpened;
}

}  // namespace kadrello::render
