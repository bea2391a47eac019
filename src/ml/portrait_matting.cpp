#include "ml/portrait_matting.h"

#include <algorithm>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include "core/errors.h"
#include "ml/model_cache.h"
#include "ml/model_contracts.h"
#include "ml/model_error.h"
#include "ml/person_segmenter.h"

namespace kadrello::ml {
namespace {

constexpr int kModelSide = 512;
// The stand-in refines the matte on a copy whose long side is at most this, then scales it back:
// a guided filter at full resolution costs much and adds nothing visible at print size.
constexpr int kStandInLongSide = 1024;

void requireBgr(const cv::Mat& bgr) {
    if (bgr.empty() || bgr.type() != CV_8UC3) throw ValueError("matting needs an 8-bit BGR image");
}

cv::Mat channelFirstInput(const cv::Mat& bgr) {
    cv::Mat resized, rgb, scaled;
    cv::resize(bgr, resized, cv::Size(kModelSide, kModelSide), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(resized, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(scaled, CV_32F, 1.0 / 255.0);
    return cv::dnn::blobFromImage(scaled);  // 1×3×512×512, no scaling, no mean, no channel swap
}

// Where the matte lies in the first output: `rows` × `cols` cells, each `cellStep` values after the
// last; no rows when the output holds no matte.
struct MatteLayout {
    int rows = 0, cols = 0;
    std::size_t cellStep = 1;
};

MatteLayout matteLayout(const std::vector<int>& shape) {
    if (shape.size() != 4 || shape[0] != 1) return {};
    // One channel first, as a model converted from a channel-first framework declares it: 1 × 1 × H × W.
    // Read channel-last, it would be a matte of one row.
    if (shape[1] == 1 && shape[2] >= 2 && shape[3] >= 2) return {shape[2], shape[3], 1};
    // Channel-last, channel 0 of the last axis.
    if (shape[1] >= 2 && shape[2] >= 2 && shape[3] >= 1) return {shape[1], shape[2], static_cast<std::size_t>(shape[3])};
    return {};
}

}  // namespace

bool mattingModelInstalled() {
    std::error_code error;
    return std::filesystem::exists(modelFile(kMattingModel), error);
}

std::shared_ptr<TfliteModel> mattingModel() {
    auto model = sharedResourceModel(kMattingModel);
    const auto inputs = model->get_input_details();
    const std::vector<int> input{1, 3, kModelSide, kModelSide};
    if (inputs.size() != 1 || inputs[0].shape != input)
        refuseTensor(*model, {"入力", "input", shapeWords(input) + " の画像ひとつ", "one image " + shapeWords(input)},
                     inputs.empty() ? std::vector<int>{} : inputs[0].shape);
    const auto outputs = model->get_output_details();
    const std::vector<int> first = outputs.empty() ? std::vector<int>{} : outputs[0].shape;
    if (matteLayout(first).rows == 0)
        refuseTensor(*model, {"最初の出力", "first output", "1×H×W×C か 1×1×H×W のマット", "a matte 1×H×W×C or 1×1×H×W"}, first);
    return model;
}

cv::Mat modelMatte(const cv::Mat& bgr) {
    requireBgr(bgr);
    const auto model = mattingModel();
    const MatteLayout layout = matteLayout(model->get_output_details().at(0).shape);
    const cv::Mat result = model->run({channelFirstInput(bgr)}).at(0);
    // Batch 0, channel 0.
    cv::Mat matte(layout.rows, layout.cols, CV_32F);
    const float* values = result.ptr<float>();
    const size_t cells = static_cast<size_t>(layout.rows) * static_cast<size_t>(layout.cols);
    for (size_t i = 0; i < cells; ++i) matte.ptr<float>()[i] = values[i * layout.cellStep];
    requireFiniteMask(matte, *model, "matte");
    cv::Mat scaled;
    cv::resize(matte, scaled, bgr.size(), 0, 0, cv::INTER_CUBIC);
    // The bicubic scaling steps past 0 and 1 beside sharp edges; a share of the person cannot.
    cv::min(cv::max(scaled, 0.0), 1.0, scaled);
    return scaled;
}

cv::Mat standInMatte(const cv::Mat& bgr) {
    requireBgr(bgr);
    const double scale = std::min(1.0, double(kStandInLongSide) / std::max(bgr.cols, bgr.rows));
    cv::Mat small = bgr;
    if (scale < 1.0)
        cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
    const cv::Mat confidence = personConfidence(small);
    cv::Mat guide;
    small.convertTo(guide, CV_32F, 1.0 / 255.0);
    // A radius of about 1 % of the picture spans the soft band of the upscaled segmentation; the
    // small eps lets the matte follow colour edges (hair against the wall) inside that band.
    const int radius = std::max(2, std::max(small.cols, small.rows) / 100);
    cv::Mat refined;
    cv::ximgproc::guidedFilter(guide, confidence, refined, radius, 1e-4);
    cv::min(cv::max(refined, 0.0), 1.0, refined);
    if (scale >= 1.0) return refined;
    cv::Mat full;
    cv::resize(refined, full, bgr.size(), 0, 0, cv::INTER_CUBIC);
    cv::min(cv::max(full, 0.0), 1.0, full);
    return full;
}

cv::Mat portraitMatte(const cv::Mat& bgr) {
    return mattingModelInstalled() ? modelMatte(bgr) : standInMatte(bgr);
}

}  // namespace kadrello::ml
