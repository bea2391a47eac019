#include "render/sheet_composer.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/pyarith.h"
#include "render/sharpen.h"

namespace kadrello::render {
namespace {

constexpr int kCanvasGrey = 220;

// Guide colours, blue-green-red.
const cv::Scalar kOutlineColour(0, 0, 85);
const cv::Scalar kWhiteGuide(255, 255, 255);
const cv::Scalar kGuideOnLightPhoto(60, 60, 250);
const cv::Scalar kMarginLine(0, 0, 255);
// Above this mean grey along the top edge of the photograph the white guides would vanish.
constexpr double kLightEdgeGrey = 224;
constexpr double kDarkPanelGrey = 0.7;
constexpr double kLightPanelGrey = 0.95;

// The grey of the picture's second and third rows from the top (columns 2 to w - 4), with blue
// weighted as red usually is: the weights were chosen on red-green-blue data and are kept so that the
// guide colour switches where it always has.
double topEdgeGrey(const cv::Mat& slot)
{
    const cv::Mat strip = slot(cv::Range(1, 3), cv::Range(2, slot.cols - 3));
    cv::Mat grey;
    cv::cvtColor(strip, grey, cv::COLOR_RGB2GRAY);
    return cv::mean(grey)[0];
}

cv::Scalar guideColour(const std::vector<std::string>& guides, std::size_t index, bool margin,
                       const cv::Scalar& normal)
{
    const bool marginLine = margin && (index == 0 || index + 1 == guides.size());
    return marginLine ? kMarginLine : normal;
}

// Draws the outline and the guides of `photo` into the slot; returns the panel grey to use.
double drawGuides(cv::Mat& slot, const sizes::photoSizeClass& photo)
{
    const int w = slot.cols;
    const int h = slot.rows;
    cv::line(slot, {0, 0}, {0, h - 1}, kOutlineColour, 1, cv::LINE_8);
    cv::line(slot, {w - 1, 0}, {w - 1, h - 1}, kOutlineColour, 1, cv::LINE_8);
    cv::line(slot, {0, 0}, {w - 1, 0}, kOutlineColour, 1, cv::LINE_8);
    cv::line(slot, {0, h - 1}, {w - 1, h - 1}, kOutlineColour, 1, cv::LINE_8);

    const bool lightEdge = topEdgeGrey(slot) > kLightEdgeGrey;
    const cv::Scalar normal = lightEdge ? kGuideOnLightPhoto : kWhiteGuide;

    for (std::size_t i = 0; i < photo.guid_tate.size(); ++i) {
        const int x = static_cast<int>(py::trunc(w / photo.w * py::toFloat(photo.guid_tate[i])));
        if (x != 0)
            cv::line(slot, {x, 0}, {x, h}, guideColour(photo.guid_tate, i, photo.margin, normal), 1, cv::LINE_8);
    }
    for (std::size_t i = 0; i < photo.guid_yoko.size(); ++i) {
        // Counted from the bottom edge of the picture: a guide on the bottom edge is left out.
        const int fromBottom =
            static_cast<int>(py::trunc(h / photo.h * (photo.h - py::toFloat(photo.guid_yoko[i]))));
        if (fromBottom == 0)
            continue;
        const int y = h - 1 - fromBottom;
        cv::line(slot, {0, y}, {w, y}, guideColour(photo.guid_yoko, i, photo.margin, normal), 1, cv::LINE_8);
    }
    return lightEdge ? kDarkPanelGrey : kLightPanelGrey;
}

cv::Mat resizedTo(const cv::Mat& slot, cv::Size size)
{
    if (slot.size() == size)
        return slot;
    cv::Mat out;
    cv::resize(slot, out, size, 0, 0, cv::INTER_AREA);
    return out;
}

// The preview is kShowImgH rows high and as wide as the size's aspect makes it. The width is judged
// before it becomes an int: a size a billion millimetres wide (or high) would wrap into some unrelated
// width.

double previewWidth(double w, double h)
{
    const double width = kShowImgH / h * w;
    if (!(width >= kShowImgH / kMaxPreviewAspect && width <= kMaxPreviewAspect * kShowImgH))
        throw CanvasRefused("a size of " + std::to_string(w) + " x " + std::to_string(h) +
                            " cm has no preview " + std::to_string(kShowImgH) + " pixels high");
    return width;
}

cv::Mat previewSlot(const cv::Mat& resizedImg, const CuttingInfo& placement,
                    const sizes::photoSizeClass& photo, const PhotoParam& param,
                    const sizes::outPutSizeClass& entry, cv::Size page, const SlotRenderOptions& render)
{
    const int height = kShowImgH;
    const int width = static_cast<int>(py::trunc(previewWidth(photo.w, photo.h)));
    const cv::Mat slot = create_showImg(resizedImg, placement.centerX, placement.centerY,
                                        slotAngle(placement, param), slotZoom(placement, photo, param), width,
                                        height, param.yoko + photo.x_hosei, param.tate + photo.y_hosei, false,
                                        render);
    const cv::Size onPage(static_cast<int>(py::round(page.width / entry.w * photo.w)),
                          static_cast<int>(py::round(page.height / entry.h * photo.h)));
    return resizedTo(slot, onPage);
}

// Cut from the larger working image at its own resolution: the placement, given in pixels of the
// face-finding image, is carried over by the ratio of the two heights.
cv::Mat selectionSlot(const cv::Mat& resizedImg, const cv::Mat& orgImg, const CuttingInfo& placement,
                      const sizes::photoSizeClass& photo, const PhotoParam& param,
                      const SlotRenderOptions& render)
{
    const double rh = resizedImg.rows;
    const double oh = orgImg.rows;
    const int height = static_cast<int>(py::round(kShowImgH * oh / rh));
    const int width = static_cast<int>(py::round(height / photo.h * photo.w));
    const double centerX = static_cast<double>(py::trunc(placement.centerX * oh / rh));
    const double centerY = static_cast<double>(py::trunc(placement.centerY * oh / rh));
    const cv::Mat slot = create_showImg(orgImg, centerX, centerY, slotAngle(placement, param),
                                        slotZoom(placement, photo, param), width, height,
                                        param.yoko + photo.x_hosei, param.tate + photo.y_hosei, true, render);
    return resizedTo(slot, cv::Size(lengthInPixels(photo.w, kComposerDpi), lengthInPixels(photo.h, kComposerDpi)));
}

cv::Size pageCanvas(const sizes::outPutSizeClass& entry, ComposeMode mode)
{
    if (mode == ComposeMode::Preview)
        return {static_cast<int>(py::round(previewWidth(entry.w, entry.h))), kShowImgH};
    return {lengthInPixels(entry.w, kComposerDpi), lengthInPixels(entry.h, kComposerDpi)};
}

cv::Mat greyPage(cv::Size size)
{
    return cv::Mat(size, CV_8UC3, cv::Scalar::all(kCanvasGrey));
}

// Pastes the slot at the page's origin onto `page`, made grey the first time. A slot that covers the
// whole page is the page itself: the preview, whose slot always does, saves a canvas and a copy.
void paintSlot(cv::Mat& page, cv::Size pageSize, const cv::Mat& slot)
{
    if (page.empty() && slot.size() == pageSize && slot.type() == CV_8UC3 && slot.isContinuous()) {
        page = slot;
        return;
    }
    if (page.empty())
        page = greyPage(pageSize);
    pasteSlot(page, slot, 0, 0);
}

}  // namespace

int lengthInPixels(double cm, int dpi)
{
    const std::int64_t pixels = py::round(cm / 2.54 * dpi);
    // Beyond an int the length would wrap into some small, wrong size.
    if (pixels < std::numeric_limits<int>::min() || pixels > std::numeric_limits<int>::max())
        throw ValueError("a length of " + std::to_string(cm) + " cm has no pixel size at " + std::to_string(dpi) +
                         " dpi");
    return static_cast<int>(pixels);
}

double slotAngle(const CuttingInfo& placement, const PhotoParam& param)
{
    return py::floorMod(placement.deg, 360.0) + param.kaiten / 100 * 1.5;
}

double slotZoom(const CuttingInfo& placement, const sizes::photoSizeClass& photo, const PhotoParam& param)
{
    const double sizeFactor = photo.zoom_hosei + param.daisyou / 100 / 4.02;
    // Written so that a factor that is not a number ends at the lower bound too.
    const double bounded = sizeFactor > kMinSizeFactor ? std::min(sizeFactor, kMaxSizeFactor) : kMinSizeFactor;
    return placement.zoom * bounded;
}

void pasteSlot(cv::Mat& page, const cv::Mat& slot, int startX, int startYFromBottom)
{
    const int aw = page.cols;
    const int ah = page.rows;
    const int x0 = std::clamp(startX, 0, aw);
    const int x1 = std::clamp(startX + slot.cols, 0, aw);
    const int b0 = std::clamp(startYFromBottom, 0, ah);
    const int b1 = std::clamp(startYFromBottom + slot.rows, 0, ah);
    if (x0 >= x1 || b0 >= b1)
        return;
    // Rows counted from the bottom edge, turned into rows from the top of page and slot.
    const cv::Range pageRows(ah - b1, ah - b0);
    const cv::Range slotRows(slot.rows - (b1 - startYFromBottom), slot.rows - (b0 - startYFromBottom));
    slot(slotRows, cv::Range(x0 - startX, x1 - startX)).copyTo(page(pageRows, cv::Range(x0, x1)));
}

ComposedPage create_cutImg(const cv::Mat& resizedImg, const cv::Mat& orgImg, const CuttingInfo& placement,
                           const PhotoParams& adjustments, const sizes::outPutSizeClass& entry, ComposeMode mode,
                           const ComposeOptions& options)
{
    const bool preview = mode == ComposeMode::Preview;
    ComposedPage result;
    result.aspect = {entry.w, entry.h};
    const cv::Size pageSize = pageCanvas(entry, mode);

    for (const sizes::photoSlot& slotRecord : entry.plist) {
        const sizes::photoSizeClass& photo = *slotRecord.photo;
        const PhotoParam& param = adjustmentFor(adjustments, preview ? photo.name : sizes::kBuiltinSizeName);
        cv::Mat slot = preview
                           ? previewSlot(resizedImg, placement, photo, param, entry, pageSize, options.render)
                           : selectionSlot(resizedImg, orgImg, placement, photo, param, options.render);
        if (preview && options.sharpness > 0)
            slot = sharpen_laplacian_4neighbor(slot, options.sharpness);
        if (preview && entry.is_kihon == 1 && options.guides)
            result.panelGrey = drawGuides(slot, photo);
        paintSlot(result.page, pageSize, slot);
    }
    if (result.page.empty())
        result.page = greyPage(pageSize);
    return result;
}

cv::Mat selectionCrop(const cv::Mat& resizedImg, const cv::Mat& orgImg, const CuttingInfo& placement,
                      const PhotoParams& adjustments, const sizes::outPutSizeClass& builtinEntry)
{
    return create_cutImg(resizedImg, orgImg, placement, adjustments, builtinEntry, ComposeMode::SelectionCrop).page;
}

}  // namespace kadrello::render
