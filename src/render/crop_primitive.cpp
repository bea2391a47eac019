#include "render/crop_primitive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <numbers>
#include <optional>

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

std::string placementText(double zoom, int outputWidth, int outputHeight)
{
    return "a zoom of " + std::to_string(zoom) + " for a " + std::to_string(outputWidth) + " x " +
           std::to_string(outputHeight) + " slot";
}

// The canvas of output size ÷ zoom at source resolution, when it stays within kMaxCanvasPerPhoto;
// nothing when it would not (the sides are taken in doubles, as a small zoom takes them beyond an int).
std::optional<cv::Size> sourceResolutionCanvas(cv::Size photo, double zoom, int outputWidth, int outputHeight)
{
    const double width = std::trunc(outputWidth / zoom), height = std::trunc(outputHeight / zoom);
    const double allowed = kMaxCanvasPerPhoto * std::max(static_cast<double>(photo.width) * photo.height,
                                                         static_cast<double>(outputWidth) * outputHeight);
    constexpr double kIntMax = std::numeric_limits<int>::max();
    if (width * height > allowed || width > kIntMax || height > kIntMax)
        return std::nullopt;
    return cv::Size(static_cast<int>(width), static_cast<int>(height));
}

// The photograph reduced by pixel-area averaging to about `zoom` of its size, with the scale of each
// axis. A whole number of pixels first, a block of k × k averaged into one, which OpenCV does several
// times faster than any other ratio (the last columns and rows short of a block, less than an output
// pixel, are left out); then the rest of the way, less than a half, on the smaller picture.
cv::Mat reducedPhoto(const cv::Mat& img, double zoom, double& scaleX, double& scaleY)
{
    cv::Mat blocks = img;
    const int block = static_cast<int>(std::min(1 / zoom, static_cast<double>(std::min(img.cols, img.rows))));
    if (block >= 2) {
        cv::resize(img(cv::Rect(0, 0, img.cols / block * block, img.rows / block * block)), blocks,
                   cv::Size(img.cols / block, img.rows / block), 0, 0, cv::INTER_AREA);
    }
    const double rest = zoom * std::max(block, 1);
    const cv::Size finalSize(std::max(1, static_cast<int>(std::lround(blocks.cols * rest))),
                             std::max(1, static_cast<int>(std::lround(blocks.rows * rest))));
    cv::Mat reduced;
    if (finalSize == blocks.size())
        reduced = blocks;
    else
        cv::resize(blocks, reduced, finalSize, 0, 0, cv::INTER_AREA);
    scaleX = static_cast<double>(finalSize.width) / blocks.cols / std::max(block, 1);
    scaleY = static_cast<double>(finalSize.height) / blocks.rows / std::max(block, 1);
    return reduced;
}

// The same placement for a zoom that shrinks the photograph below its canvas: the photograph reduced
// by pixel-area averaging to about `zoom` of its size, then warped straight into the output, so that
// nothing larger than the photograph or the slot is ever made. A photograph that would cover less
// than an output pixel leaves the slot black.
cv::Mat reducedPhotoSlot(const cv::Mat& img, double center_x, double center_y, double deg, double zoom,
                         cv::Size output, double mv_x, double mv_y)
{
    if (zoom * std::max(img.cols, img.rows) < 1)
        return cv::Mat::zeros(output, img.type());
    double scaleX = 1, scaleY = 1;
    const cv::Mat reduced = reducedPhoto(img, zoom, scaleX, scaleY);
    // Pixel centres: a reduced pixel u covers the source around (u + 0.5) / scale - 0.5.
    const cv::Matx33d toSource(1 / scaleX, 0, 0.5 / scaleX - 0.5, 0, 1 / scaleY, 0.5 / scaleY - 0.5, 0, 0, 1);
    // Where the source-resolution cut would put it: its canvas (sides and target point truncated as
    // there, in doubles) scaled to the output by pixel area, pixel centre to pixel centre.
    const double canvasWidth = std::trunc(output.width / zoom), canvasHeight = std::trunc(output.height / zoom);
    const double toOutputX = output.width / canvasWidth, toOutputY = output.height / canvasHeight;
    const cv::Matx33d canvasToOutput(toOutputX, 0, 0.5 * toOutputX - 0.5, 0, toOutputY, 0.5 * toOutputY - 0.5, 0, 0, 1);
    const cv::Matx23d onCanvas = slotAffine(center_x, center_y, deg, zoom, output.width, output.height, mv_x, mv_y);
    const cv::Matx33d sourceToCanvas(onCanvas(0, 0), onCanvas(0, 1), onCanvas(0, 2), onCanvas(1, 0), onCanvas(1, 1),
                                     onCanvas(1, 2), 0, 0, 1);
    const cv::Matx33d placeInSlot = product(canvasToOutput, sourceToCanvas);
    const cv::Matx33d full = product(placeInSlot, toSource);
    return warpAffineLanczos(reduced, cv::Matx23d(full(0, 0), full(0, 1), full(0, 2), full(1, 0), full(1, 1), full(1, 2)),
                             output);
}

// The slot before its background step: cut at source resolution and scaled once, or for a small zoom
// through the reduced photograph.
cv::Mat placedSlot(const cv::Mat& img, double center_x, double center_y, double deg, double zoom, int outputWidth,
                   int outputHeight, double mv_x, double mv_y)
{
    if (!(zoom > 0) || !std::isfinite(zoom))
        throw CanvasRefused(placementText(zoom, outputWidth, outputHeight) + " places nothing");
    if (outputWidth <= 0 || outputHeight <= 0)
        throw CanvasRefused(placementText(zoom, outputWidth, outputHeight) + " has no pixels to place into");
    const std::optional<cv::Size> canvas = sourceResolutionCanvas(img.size(), zoom, outputWidth, outputHeight);
    if (!canvas)
        return reducedPhotoSlot(img, center_x, center_y, deg, zoom, {outputWidth, outputHeight}, mv_x, mv_y);
    const cv::Matx23d affine = slotAffine(center_x, center_y, deg, zoom, outputWidth, outputHeight, mv_x, mv_y);
    cv::Mat slot = warpAffineLanczos(img, affine, *canvas);
    if (slot.cols != outputWidth || slot.rows != outputHeight)
        cv::resize(slot, slot, cv::Size(outputWidth, outputHeight), 0, 0, cv::INTER_AREA);
    return slot;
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
    cv::Mat slot = placedSlot(img, center_x, center_y, deg, zoom, outputWidth, outputHeight, mv_x, mv_y);

    if (for_ai)
        return replaceBackground(slot, true, options);
    if (options.replaceBackground && !options.moving)
        return replaceBackground(slot, false, options);
    if (options.moving && options.onRenderWhileMoving)
        options.onRenderWhileMoving();
    return slot;
}

}  // namespace kadrello::render
