#pragma once
// Background replacement: segmentation (every background pixel becomes pure green) to clean a working
// image before face finding, and matting (a soft matte, fringe removal, a blend over the chosen
// background or plain grey) for the final look of a photo slot.
#include <string>

#include <opencv2/core.hpp>

#include "core/errors.h"

namespace kadrello::render {

// The matting path was asked for the chosen background and there is none: back_img holds no picture,
// or the one chosen cannot be decoded. The studio's folder, not the program, is at fault.
class NoBackgroundImage : public ValueError {
public:
    using ValueError::ValueError;
};

// What the matting path needs of the option panel, read by the caller on the user-interface thread
// when it takes its snapshot of the options: the image of the chosen background and the text of the
// fringe-removal spinner.
struct BackgroundChoice {
    cv::Mat image;             // BGR; may be empty when forAi is true
    std::string strengthText;  // "ﾆｼﾞﾐ除去無" … "ﾆｼﾞﾐ除去最強"
};

// Fringe-removal strength for the spinner's text: 0, 0.2, 0.4, 0.6, 0.9; any other text 0.
double fringeStrength(const std::string& text);

// `image`: BGR, 8 bits. Mode "smooth" or forAi takes the matting path, any other mode the segmentation
// path. Returns a BGR image of the same size. Throws NoBackgroundImage when the matting path needs a
// background image and `choice.image` is empty; model failures reach the caller as ModelError.
// Thread-safe.
cv::Mat mediaPipeSeg(const cv::Mat& image, const std::string& mode = "normal", bool forAi = false,
                     const BackgroundChoice& choice = {});

// The steps of the two paths.
// Pixels whose category is 255 become (0, 255, 0); the others keep their value.
cv::Mat paintBackgroundGreen(const cv::Mat& image, const cv::Mat& categoryMask);
// Fringe removal with `strength` and the blend of `image` over `background` (same size) by `matte`
// (CV_32F; each value clamped to 0..1, one that is no number taken as 0), brought to 8 bits by
// dropping the fraction.
cv::Mat compositeOverBackground(const cv::Mat& image, const cv::Mat& matte, const cv::Mat& background,
                                double strength);

// Grey of the background behind the crops for the automatic photo choice.
inline constexpr int kSelectionCropGrey = 190;

}  // namespace kadrello::render
