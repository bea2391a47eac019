/*
 * Sizes the crop from the box width alone; the box height only moves the centre. With detectors
 * the first face found sets the box, else the caller's, and both ways end in the same cutting
 * code.
 */
#include "face/working_crop.h"

#include "core/errors.h"
#include "core/pyformat.h"
#include "render/lanczos_warp.h"

namespace kadrello::face {
namespace {

constexpr double kCanvasW = 256.0;
constexpr double kCanvasH = 360.0;
constexpr double kHalfWidthFactor = 1.74;
constexpr double kTopRate = 0.38;

// Drops the fraction towards zero, so -35.5 becomes -35.
int trunc(double v) { return static_cast<int>(v); }

}  // namespace

WorkingCrop cropAroundBox(const cv::Mat& img, const dlib::rectangle& box) {
    const long x1 = box.left(), y1 = box.top(), x2 = box.right(), y2 = box.bottom();
    const long fw = x2 - x1;
    const int centerX = trunc((x2 + x1) / 2.0);
    const int centerY = trunc((y2 + y1) / 2.0);
    const int widthHarf = trunc(fw * kHalfWidthFactor);
    const int wAll = 2 * widthHarf;
    const int heightAll = trunc(wAll / kCanvasW * kCanvasH);
    // A box from 100 to 200 on both axes gives a crop of 348 × 489 starting at column -24, row
    // -35.
    const int top = centerY - trunc(heightAll * kTopRate);
    const int bottom = top + heightAll;
    const int newCenterY = trunc((top + bottom) / 2.0);
    // A box of zero or negative width ends here, before any image is made.
    if (wAll <= 0 || heightAll <= 0) throw ValueError("face box too small for a working crop");
    const cv::Matx23d move(1, 0, wAll / 2.0 - centerX, 0, 1, heightAll / 2.0 - newCenterY);
    WorkingCrop crop;
    crop.image = render::warpAffineLanczos(img, move, cv::Size(wAll, heightAll), cv::Scalar::all(255));
    crop.startX = centerX - trunc(wAll / 2.0);
    crop.startY = top;
    return crop;
}

WorkingCrop trimFaceMawari(const cv::Mat& img, const dlib::rectangle& rect, const FaceDetectorList& detectors) {
    const auto found = detectors.run(img);
    if (found.empty()) {
        py::print({std::string("DETECTION == 0")});
        return cropAroundBox(img, rect);
    }
    return cropAroundBox(img, found.front().rect);
}

}  // namespace kadrello::face
