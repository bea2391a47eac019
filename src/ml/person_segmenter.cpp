#include "ml/person_segmenter.h"

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "ml/model_cache.h"
#include "ml/model_contracts.h"
#include "ml/model_error.h"

namespace kadrello::ml {
namespace {

// The model sees the whole picture stretched to its input size, as RGB in 0..1.
cv::Mat modelInput(const cv::Mat& bgr, int width, int height) {
    cv::Mat resized, rgb, scaled;
    cv::resize(bgr, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(scaled, CV_32F, 1.0 / 255.0);
    return scaled;
}

// Scales the mask to the picture with the first and last samples on the first and last pixels (the
// (in − 1) / (out − 1) mapping the segmenter uses), so the mask does not shift by half a model pixel.
cv::Mat upsampled(const cv::Mat& mask, cv::Size size) {
    const double sx = size.width > 1 ? double(mask.cols - 1) / (size.width - 1) : 0.0;
    const double sy = size.height > 1 ? double(mask.rows - 1) / (size.height - 1) : 0.0;
    const cv::Matx23d toSource(sx, 0, 0, 0, sy, 0);
    cv::Mat out;
    cv::warpAffine(mask, out, toSource, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return out;
}

// The model's mask scaled to the picture, before clamping: interpolation may step past 0 or 1 by a
// rounding error.
cv::Mat unclampedConfidence(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3) throw ValueError("person segmentation needs an 8-bit BGR image");
    const auto model = segmenterModel();
    const auto input = model->get_input_details().at(0);
    const auto output = model->get_output_details().at(0);
    const cv::Mat result = model->run({modelInput(bgr, input.shape[2], input.shape[1])}).at(0);
    const cv::Mat mask(output.shape[1], output.shape[2], CV_32F, const_cast<uchar*>(result.ptr()));
    requireFiniteMask(mask, *model, "mask");
    return upsampled(mask, bgr.size());
}

// Batch 1 and `channels` on the last axis, rows and columns of at least one.
bool imageShaped(const std::vector<int>& shape, int channels) {
    return shape.size() == 4 && shape[0] == 1 && shape[1] >= 1 && shape[2] >= 1 && shape[3] == channels;
}

}  // namespace

std::shared_ptr<TfliteModel> segmenterModel() {
    auto model = sharedResourceModel(kSelfieSegmenterModel);
    const auto inputs = model->get_input_details();
    if (inputs.size() != 1 || !imageShaped(inputs[0].shape, 3))
        refuseTensor(*model, {"入力", "input", "1×H×W×3 の画像ひとつ", "one image 1×H×W×3"}, inputs.empty() ? std::vector<int>{} : inputs[0].shape);
    const auto outputs = model->get_output_details();
    if (outputs.empty() || !imageShaped(outputs[0].shape, 1))
        refuseTensor(*model, {"最初の出力", "first output", "1×H×W×1 のマスク", "a mask 1×H×W×1"},
                     outputs.empty() ? std::vector<int>{} : outputs[0].shape);
    return model;
}

void requireFiniteMask(const cv::Mat& mask, const TfliteModel& model, const std::string& what) {
    cv::Point at;
    if (cv::checkRange(mask, true, &at)) return;
    throw ModelRefusal(modelFileName(model), kNotANumberReason,
                       "the " + what + " holds " + std::to_string(mask.at<float>(at)) + " at (" + std::to_string(at.x) +
                           ", " + std::to_string(at.y) + "), not a number within any range");
}

cv::Mat personConfidence(const cv::Mat& bgr) {
    cv::Mat confidence = unclampedConfidence(bgr);
    cv::min(cv::max(confidence, 0.0), 1.0, confidence);
    return confidence;
}

cv::Mat personCategoryMask(const cv::Mat& bgr) {
    // One confidence channel: a pixel is the person (category 0) when its confidence is above 0.5.
    // Clamping to 0..1 would not move a value across 0.5, so the two passes it costs are spared.
    cv::Mat background;
    cv::compare(unclampedConfidence(bgr), 0.5, background, cv::CMP_LE);
    return background;
}

}  // namespace kadrello::ml
