/*
 * Scales, turns and recolours pictures with OpenCV. Both resizing functions first get a target
 * size from their size function and resample only when it differs from the input's, by area
 * averaging, which suits shrinking. Results own new pixels, except where fitInto or turnQuarter
 * has nothing to do and returns a header sharing the input's.
 */
#include "face/image_ops.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace kadrello::face {

cv::Size shrunkSize(cv::Size size, int limit) {
    if (size.height <= limit && size.width <= limit) return size;
    const double h = size.height, w = size.width;
    int newW, newH;
    if (size.height > size.width) {
        newH = limit;
        // The fraction is cut off, not rounded; in the other branch 4000 × 3000 with limit 1000
        // gives 1000 / 4000 * 3000 = 750 rows.
        newW = static_cast<int>(limit / h * w);
    } else {
        newW = limit;
        newH = static_cast<int>(limit / w * h);
    }
    return {std::max(newW, 1), std::max(newH, 1)};
}

cv::Mat shrinkToLongSide(const cv::Mat& image, int limit) {
    const cv::Size target = shrunkSize(image.size(), limit);
    // Cloned, so writing to the result leaves the input untouched even when nothing shrinks.
    if (target == image.size()) return image.clone();
    cv::Mat out;
    cv::resize(image, out, target, 0, 0, cv::INTER_AREA);
    return out;
}

cv::Size fittedSize(cv::Size size, int xmax, int ymax) {
    if (xmax <= 0 || (size.height <= ymax && size.width <= xmax)) return size;
    const double ratio = static_cast<double>(size.width) / size.height;
    int newW, newH;
    // A box narrower in proportion than the picture makes width the binding side: 4000 × 2000 into
    // 800 × 600 compares 1.33 with 2 and gives 800 × 400.
    if (static_cast<double>(xmax) / ymax < ratio) {
        newW = xmax;
        newH = static_cast<int>(xmax / ratio);
    } else {
        newH = ymax;
        newW = static_cast<int>(ymax * ratio);
    }
    return {std::max(newW, 1), std::max(newH, 1)};
}

cv::Mat fitInto(const cv::Mat& image, int xmax, int ymax) {
    const cv::Size target = fittedSize(image.size(), xmax, ymax);
    if (target == image.size()) return image;
    cv::Mat out;
    cv::resize(image, out, target, 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat turnQuarter(const cv::Mat& image, int quarterTurn) {
    if (quarterTurn <= 0) return image;
    cv::Mat out;
    // OpenCV's rotate codes start at 0 for 90° clockwise, so index 1 is clockwise, 2 a half turn,
    // 3 counter-clockwise.
    cv::rotate(image, out, quarterTurn - 1);
    return out;
}

cv::Mat bgrToRgb(const cv::Mat& image) {
    cv::Mat out;
    cv::cvtColor(image, out, cv::COLOR_BGR2RGB);
    return out;
}

cv::Mat rgbToBgr(const cv::Mat& image) {
    cv::Mat out;
    cv::cvtColor(image, out, cv::COLOR_RGB2BGR);
    return out;
}

}  // namespace kadrello::face
