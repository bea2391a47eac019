#pragma once
// The crop primitive: one photograph and one placement (centre point, turn, zoom, shift) become the
// picture of one photo slot at a given pixel size. The preview, the sheet preview, the selection crops
// and the cutting phase of a run all render through it, so a printed slot is exactly what the preview
// showed at full quality.
//
// Images are blue-green-red with the top row first, in and out; the widget that shows a slot converts
// it at the screen.
#include <functional>

#include <opencv2/core.hpp>

#include "core/errors.h"
#include "render/background.h"

namespace kadrello::render {

// Size of the preview canvas: every automatic zoom refers to its height.
inline constexpr int kShowImgW = 600;
inline constexpr int kShowImgH = 800;

// The crop is cut at source resolution into a canvas of the output size ÷ zoom and then scaled to the
// output. A small zoom makes that canvas larger than the photograph, mostly black around it, and its
// cost would grow without bound as the zoom shrinks. Beyond this many times the photograph's area (or
// the output's, for a small photograph) the photograph is first reduced by pixel-area averaging to the
// zoom and then warped straight into the slot: the same picture, the photograph small in the middle
// and black around it, at a cost bounded by the photograph and the slot.
inline constexpr double kMaxCanvasPerPhoto = 1;

// A zoom that is no number or not above zero, or a slot of no pixels: nothing can be placed. The
// message is the English detail for the log.
class CanvasRefused : public ValueError {
public:
    using ValueError::ValueError;
};

// Replaces the background of a rendered slot (BGR in, BGR out). `forAi`: plain grey for the selection
// crops instead of the chosen background.
using BackgroundReplacer = std::function<cv::Mat(const cv::Mat& slot, bool forAi, const BackgroundChoice&)>;

// What a render reads besides its arguments, copied by whoever asks for it (the preview on the
// user-interface thread, a run when it starts). Nothing here is read from a widget during the render.
struct SlotRenderOptions {
    bool replaceBackground = false;  // the background check box was on
    BackgroundChoice background;     // the chosen background image and fringe-removal strength
    // The preview was being dragged or an adjustment key was held: the slow background step is skipped
    // and the end-of-move hook is told, so that one full-quality render follows once the movement
    // stops. A run never sets it.
    bool moving = false;
    std::function<void()> onRenderWhileMoving;  // the end-of-move hook; may be empty
    BackgroundReplacer replaceWith;             // empty: the matting path of mediaPipeSeg
};

// Renders `img` (BGR, 8 bits) so that the source point (center_x, center_y) lands in the middle of an
// outputWidth × outputHeight picture, shifted by mv_x and mv_y percent of that size (positive: right
// and down), turned by `deg` (positive: clockwise on screen) and scaled by `zoom` output pixels per
// source pixel. An outputWidth of 0 selects the preview canvas whatever height is given. The crop is
// cut at source resolution (Lanczos, black outside the photograph) and scaled once (pixel area); for a
// zoom whose canvas would pass kMaxCanvasPerPhoto the photograph is reduced first (see there).
// The background is then replaced, first case that applies: for_ai (grey, whatever the options say);
// replaceBackground while not moving; while moving nothing, and the end-of-move hook is called.
// Returns BGR, top row first. Throws CanvasRefused for a zoom or slot as above; failures of OpenCV or of the
// background step reach the caller.
cv::Mat create_showImg(const cv::Mat& img, double center_x, double center_y, double deg, double zoom,
                       int outputWidth = 0, int outputHeight = 0, double mv_x = 0, double mv_y = 0,
                       bool for_ai = false, const SlotRenderOptions& options = {});

// The first two rows of the map from source to canvas pixels that create_showImg warps with, for a
// canvas of the given output size (before the final scaling). Exposed so that the placement arithmetic
// can be checked on its own.
cv::Matx23d slotAffine(double center_x, double center_y, double deg, double zoom, int outputWidth,
                       int outputHeight, double mv_x, double mv_y);

}  // namespace kadrello::render
