#pragma once
// The sheet composer: the page of a basic size as the preview shows it (at preview scale, with the
// slot's outline and guide lines), and the 3 × 4 cm selection crop at 300 dpi that the automatic
// grouping and choice of a run judge photographs on. Both place the photograph with the same formulas
// through the crop primitive.
#include <optional>

#include <opencv2/core.hpp>

#include "core/photo_param.h"
#include "core/placement.h"
#include "render/crop_primitive.h"
#include "sizes/size_records.h"

namespace kadrello::render {

enum class ComposeMode {
    Preview,        // the selected basic size at preview scale, from the face-finding image
    SelectionCrop,  // the built-in 3 × 4 cm entry at 300 dpi, from the larger working image
};

// Resolution of the composer's output canvases, whatever resolution a run writes its sheets with.
inline constexpr int kComposerDpi = 300;

struct ComposeOptions {
    SlotRenderOptions render;  // background and movement, passed on to the crop primitive
    double sharpness = 0;      // the sharpness slider, 0 .. 0.25; the selection crop is never sharpened
    bool guides = true;        // draw the outline and guide lines into the preview
};

// The size of the entry composed, in centimetres: the preview frame takes its aspect.
struct FrameAspect {
    double w = 0;
    double h = 0;
};

struct ComposedPage {
    cv::Mat page;  // BGR, top row first, grey 220 around the slot
    FrameAspect aspect;
    // The grey (0 .. 1) the preview panel behind the page takes so that the page's edge stays visible:
    // set when guides were drawn.
    std::optional<double> panelGrey;
};

// Pixel size of a length at a resolution: round(cm / 2.54 × dpi), halves to even. A length whose
// pixel size is not finite or beyond an int fails with ValueError.
int lengthInPixels(double cm, int dpi);

// Composes the page of `entry` (a basic size or the built-in entry: one slot, turn 0).
// `resizedImg`: the face-finding image, in whose pixels `placement` is given; `orgImg`: the larger
// working image of the same photograph (read in SelectionCrop mode only). `adjustments`: the
// photograph's records by size name; the slot photo's name is looked up in Preview mode and the
// built-in name in SelectionCrop mode (KeyError when missing). In Preview mode a size whose preview,
// kShowImgH rows high, would be more than 16 times as wide as high or as high as wide is refused
// with CanvasRefused, as the crop primitive refuses a zoom it cannot render.
ComposedPage create_cutImg(const cv::Mat& resizedImg, const cv::Mat& orgImg, const CuttingInfo& placement,
                           const PhotoParams& adjustments, const sizes::outPutSizeClass& entry, ComposeMode mode,
                           const ComposeOptions& options = {});

// The selection crop of a photograph: 354 × 472, BGR, top row first, grey background.
cv::Mat selectionCrop(const cv::Mat& resizedImg, const cv::Mat& orgImg, const CuttingInfo& placement,
                      const PhotoParams& adjustments, const sizes::outPutSizeClass& builtinEntry);

// A preview is a fixed number of rows high. A page or slot more than this many times as long as that,
// across or down, is no photograph to adjust (nor has it room for the guides), and at preview scale a
// sheet a kilometre wide took 15 GB: such a preview is refused.
inline constexpr double kMaxPreviewAspect = 16;

// Turn of the slot in degrees from the automatic tilt and the operator's turn.
double slotAngle(const CuttingInfo& placement, const PhotoParam& param);
// The size factor (head factor plus the operator's size change) is held within these: at or below zero
// the canvas the photograph is cut into would be negative or endless, and a far larger one shrinks it to
// nothing. Slider, keys, wheel and a restored record can all carry the change that far.
inline constexpr double kMinSizeFactor = 0.1;
inline constexpr double kMaxSizeFactor = 10.0;
// Zoom of the slot from the automatic zoom, the size's head factor and the operator's size change.
double slotZoom(const CuttingInfo& placement, const sizes::photoSizeClass& photo, const PhotoParam& param);

// Copies `slot` onto `page` with its left edge at column startX and its bottom edge startYFromBottom
// rows above the page's bottom edge; whatever falls outside the page is cut off.
void pasteSlot(cv::Mat& page, const cv::Mat& slot, int startX, int startYFromBottom);

}  // namespace kadrello::render
