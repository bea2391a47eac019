#include "render/crop_primitive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <numbers>

#include <opencv2/imgproc.hpp>

#include "core/pyarith.h"
#include "render/lanczos_warp.h"

namespace kadrello::render {
namespace {

// tx and ty: the order of the operations and the truncation decide the pixel, e.g. a shift of -60 %
// on 600 pixels gives -59, because 0.5 - 0.6 is slightly above -0.1 in double precision.
double targetOffset(int outputSize, double shiftPercent, double zoom)
{
    return static_cast<double>(py::trunc((0.5 + shiftPercent / 100) * outputSize / zoom));
}

cv::Matx33d product(const cv::Matx33d& a, const cv::Matx33d& b)
{
    cv::Matx33d out;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
    return out;
}

cv::Mat replaceBackground(const cv::Mat& slot, bool forAi, const SlotRenderOptions& options)
{
    if (options.replaceWith)
        return options.replaceWith(slot, forAi, options.background);
    return mediaPipeSeg(slot, "smooth", forAi, options.background);
}

// The canvas of output size ÷ zoom, in doubles until it is known to be bounded.
cv::Size workingCanvas(cv::Size photo, double zoom, int outputWidth, int outputHeight)
{
    const std::string placement = "a zoom of " + std::to_string(zoom) + " for a " + std::to_string(outputWidth) +
                                  " x " + std::to_string(outputHeight) + " slot";
    if (!(zoom > 0) || !std::isfinite(zoom))
        throw CanvasRefused(placement + " places nothing");
    const double width = std::trunc(outputWidth / zoom), height = std::trunc(outputHeight / zoom);
    const double allowed = kMaxCanvasPerPhoto * std::max(static_cast<double>(photo.width) * photo.height,
                                                         static_cast<double>(outputWidth) * outputHeight);
    constexpr double kIntMax = std::numeric_limits<int>::max();  // a side of zero rows makes any width pass
    if (width * height > allowed || width > kIntMax || height > kIntMax)
        throw CanvasRefused(placement + " needs a canvas of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels, more than " + std::to_string(kMaxCanvasPerPhoto) + " times a " +
                            std::to_string(photo.width) + " x " + std::to_string(photo.height) + " photograph");
    return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

cv::Matx23d slotAffine(double center_x, double center_y, double deg, double zoom, int outputWidth,
                       int outputHeight, double mv_x, double mv_y)
{
    const double theta = py::floorMod(deg, 360.0) * (std::numbers::pi / 180.0);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const cv::Matx33d toOrigin(1, 0, -center_x, 0, 1, -center_y, 0, 0, 1);
    const cv::Matx33d rotation(c, -s, 0, s, c, 0, 0, 0, 1);
    const cv::Matx33d toTarget(1, 0, targetOffset(outputWidth, mv_x, zoom),
                               0, 1, targetOffset(outputHeight, mv_y, zoom), 0, 0, 1);
    const cv::Matx33d full = product(product(toTarget, rotation), toOrigin);
    return cv::Matx23d(full(0, 0), full(0, 1), full(0, 2), full(1, 0), full(1, 1), full(1, 2));
}

cv::Mat create_showImg(const cv::Mat& img, double center_x, double center_y, double deg, double zoom,
                       int outputWidth, int outputHeight, double mv_x, double mv_y, bool for_ai,
                       const SlotRenderOptions& options)
{
    if (outputWidth == 0) {
        outputWidth = kShowImgW;
        outputHeight = kShowImgH;
    }
    const cv::Size canvas = workingCanvas(img.size(), zoom, outputWidth, outputHeight);
    const cv::Matx23d affine =
        slotAffine(center_x, center_y, deg, zoom, outputWidth, outputHeight, mv_x, mv_y);
    cv::Mat slot = warpAffineLanczos(img, affine, canvas);
    if (slot.cols != outputWidth || slot.rows != outputHeight)
        cv::resize(slot, slot, cv::Size(outputWidth, outputHeight), 0, 0, cv::INTER_AREA);

    if (for_ai)
        return replaceBackground(slot, true, options);
    if (options.replaceBackground && !options.moving)
        return replaceBackground(slot, false, options);
    if (options.moving && options.onRenderWhileMoving)
        options.onRenderWhileMoving();
    return slot;
}

}  // namespace kadrello::render
