#include "render/background.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "ml/person_segmenter.h"
#include "ml/portrait_matting.h"

namespace kadrello::render {
namespace {

// Pixels with a matte below this are the old background, whose colour may have spilled into the hair.
constexpr float kBackgroundMatte = 0.05f;
// Fringe removal needs enough old background to measure its colour.
constexpr int kMinimumBackgroundPixels = 100;

void requireBgr(const cv::Mat& image) {
    if (image.empty() || image.type() != CV_8UC3) throw ValueError("background replacement needs an 8-bit BGR image");
}

// Per-channel mean of the picture over the pixels whose matte is below the background threshold, or
// nothing when there are too few of them.
bool spillColour(const cv::Mat& image, const cv::Mat& matte, std::array<float, 3>& spill) {
    std::array<double, 3> sum{};
    int count = 0;
    for (int y = 0; y < image.rows; ++y) {
        const auto* pixel = image.ptr<cv::Vec3b>(y);
        const auto* m = matte.ptr<float>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (!(m[x] < kBackgroundMatte)) continue;
            for (int c = 0; c < 3; ++c) sum[c] += pixel[x][c];
            ++count;
        }
    }
    if (count <= kMinimumBackgroundPixels) return false;
    for (int c = 0; c < 3; ++c) spill[c] = static_cast<float>(sum[c] / count);
    return true;
}

// One row of the composite; `spill` is null when there is no fringe removal.
void compositeRow(const cv::Vec3b* fg, const cv::Vec3b* bg, const float* m, cv::Vec3b* out, int width,
                  const std::array<float, 3>* spill, float strength) {
    for (int x = 0; x < width; ++x) {
        // Clamped by comparisons that a value that is no number fails, so it counts as background.
        const float alpha = m[x] > 0.0f ? (m[x] < 1.0f ? m[x] : 1.0f) : 0.0f;
        // Most spill sits where the matte is half-way (the fringe); none on pure person or background.
        const float weight = std::clamp(1.0f - std::fabs(2.0f * alpha - 1.0f), 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) {
            float front = fg[x][c];
            if (spill) front = std::clamp(front - (*spill)[c] * strength * weight, 0.0f, 255.0f);
            // Within 0..255 by the clamps above, up to a rounding error that the clamp here absorbs.
            const float blended = alpha * front + (1.0f - alpha) * bg[x][c];
            out[x][c] = static_cast<uchar>(std::clamp(blended, 0.0f, 255.0f));
        }
    }
}

cv::Mat backgroundFor(const cv::Mat& image, bool forAi, const BackgroundChoice& choice) {
    if (forAi) return cv::Mat(image.size(), CV_8UC3, cv::Scalar::all(kSelectionCropGrey));
    if (choice.image.empty() || choice.image.type() != CV_8UC3)
        throw NoBackgroundImage("no background image was chosen for background replacement");
    cv::Mat stretched;
    cv::resize(choice.image, stretched, image.size(), 0, 0, cv::INTER_AREA);
    return stretched;
}

}  // namespace

double fringeStrength(const std::string& text) {
    if (text == "ﾆｼﾞﾐ除去弱") return 0.2;
    if (text == "ﾆｼﾞﾐ除去中") return 0.4;
    if (text == "ﾆｼﾞﾐ除去強") return 0.6;
    if (text == "ﾆｼﾞﾐ除去最強") return 0.9;
    return 0.0;  // "ﾆｼﾞﾐ除去無" and any other text
}

cv::Mat paintBackgroundGreen(const cv::Mat& image, const cv::Mat& categoryMask) {
    cv::Mat out = image.clone();
    out.setTo(cv::Scalar(0, 255, 0), categoryMask == 255);
    return out;
}

cv::Mat compositeOverBackground(const cv::Mat& image, const cv::Mat& matte, const cv::Mat& background,
                                double strength) {
    if (image.type() != CV_8UC3 || background.type() != CV_8UC3 || matte.type() != CV_32FC1 ||
        image.size() != background.size() || image.size() != matte.size())
        throw ValueError("compositing needs a BGR picture, a BGR background and a float matte of one size");
    std::array<float, 3> spill{};
    const bool removeFringe = spillColour(image, matte, spill);
    const float s = static_cast<float>(strength);
    cv::Mat out(image.size(), CV_8UC3);
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            compositeRow(image.ptr<cv::Vec3b>(y), background.ptr<cv::Vec3b>(y), matte.ptr<float>(y),
                         out.ptr<cv::Vec3b>(y), image.cols, removeFringe ? &spill : nullptr, s);
    });
    return out;
}

cv::Mat mediaPipeSeg(const cv::Mat& image, const std::string& mode, bool forAi, const BackgroundChoice& choice) {
    requireBgr(image);
    if (mode != "smooth" && !forAi) return paintBackgroundGreen(image, ml::personCategoryMask(image));
    const double strength = forAi ? 0.0 : fringeStrength(choice.strengthText);
    const cv::Mat background = backgroundFor(image, forAi, choice);
    return compositeOverBackground(image, ml::portraitMatte(image), background, strength);
}

}  // namespace kadrello::render
