#include "render/sharpen.h"

#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace kadrello::render {

cv::Mat sharpen_laplacian_4neighbor(const cv::Mat& thisPartImg, double k) {
    cv::Mat wide;
    thisPartImg.convertTo(wide, CV_64F);
    const cv::Mat kernel = (cv::Mat_<double>(3, 3) << 0, -k, 0, -k, 1 + 4 * k, -k, 0, -k, 0);
    cv::Mat filtered;
    cv::filter2D(wide, filtered, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    // Clip, then drop the fraction; OpenCV's own conversion would round instead.
    cv::Mat sharpened(filtered.size(), CV_8UC(filtered.channels()));
    const int valuesPerRow = filtered.cols * filtered.channels();
    for (int y = 0; y < filtered.rows; ++y) {
        const double* in = filtered.ptr<double>(y);
        std::uint8_t* out = sharpened.ptr<std::uint8_t>(y);
        for (int i = 0; i < valuesPerRow; ++i) {
            const double v = in[i];
            out[i] = !(v > 0.0) ? 0 : v >= 255.0 ? 255 : static_cast<std::uint8_t>(v);
        }
    }
    return sharpened;
}

}  // namespace kadrello::render
