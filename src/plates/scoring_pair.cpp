/*
 * Scores two crops against each other and each on its own. ai_detect reads both images, obtains
 * their landmarks through the memo, runs the pair model on the joined picture and landmarks, then
 * asks the eye model about each crop. Left comes before right in the picture, the landmark row and
 * the pair model's output, and the three must stay in step. ScoringModels creates the landmarker
 * and eye model on demand and shares them between calls.
 */
#include "plates/scoring_pair.h"

#include "ml/model_cache.h"
#include "ml/model_error.h"
#include "ml/tflite_model.h"
#include "render/image_io.h"

#include <opencv2/imgproc.hpp>

namespace kadrello::plates {
namespace {

constexpr int kHalfWidth = 256;
constexpr int kPairHeight = 512;
constexpr int kEyeSide = 256;

// Grey, stretched to `size` with area interpolation, each level divided by 255 in single precision.
cv::Mat scaledGrey(const cv::Mat& bgr, cv::Size size) {
    cv::Mat grey, resized;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::resize(grey, resized, size, 0, 0, cv::INTER_AREA);
    cv::Mat out(resized.size(), CV_32FC1);
    for (int y = 0; y < resized.rows; ++y)
        for (int x = 0; x < resized.cols; ++x)
            out.at<float>(y, x) = static_cast<float>(resized.at<uint8_t>(y, x)) / 255.0f;
    return out;
}

// The Mat constructor only wraps the vector's memory, so the clone is what lets the tensor outlive
// `values`. The const_cast is harmless because the wrapper is only read.
cv::Mat rowVector(const std::vector<float>& values) {
    const int shape[] = {1, static_cast<int>(values.size())};
    return cv::Mat(2, shape, CV_32F, const_cast<float*>(values.data())).clone();
}

// The element `i` of the first output, which must be 1 × n with n > i.
double outputElement(const std::vector<cv::Mat>& outputs, int i, const ml::TfliteModel& model) {
    if (outputs.empty() || outputs[0].dims != 2 || outputs[0].size[0] != 1 || outputs[0].size[1] <= i)
        throw ml::ModelError("the first output of " + model.fileName() + " must be 1 × n with n ≥ 2");
    return outputs[0].ptr<float>()[i];
}

std::optional<std::vector<float>> landmarksOf(const cv::Mat& bgr, const ScoringLandmarker& landmarker) {
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    auto values = landmarker.landmarks(rgb);
    // The count is checked here because ai_detect copies the values into halves of fixed length,
    // where a longer list would overrun.
    if (values && values->size() != static_cast<size_t>(kLandmarkValues))
        throw ml::ModelError("the face landmarker gave " + std::to_string(values->size()) + " values, not " +
                             std::to_string(kLandmarkValues));
    return values;
}

// Returns the crop's entry, measuring it on first sight. A crop without a face is stored too, so
// the search is not repeated. References into a std::map survive later insertions, which lets
// ai_detect hold the left entry while the right is added.
CropMeasures& measured(CropMemo& memo, const std::filesystem::path& file, const cv::Mat& bgr,
                       const ScoringLandmarker& landmarker) {
    const auto known = memo.find(file);
    if (known != memo.end()) return known->second;
    return memo[file] = CropMeasures{landmarksOf(bgr, landmarker), std::nullopt};
}

// Without landmarks the result is 0 and the eye model does not run. Otherwise the model runs once
// per entry, and later calls return the stored value.
double eyePoint(CropMeasures& crop, const cv::Mat& bgr, ml::TfliteModel& eyeModel) {
    if (!crop.landmarks) return 0.0;
    if (!crop.eyePoint)
        crop.eyePoint = outputElement(eyeModel.run({eyeImage(bgr), rowVector(*crop.landmarks)}), 1, eyeModel);
    return *crop.eyePoint;
}

}  // namespace

cv::Mat pairImage(const cv::Mat& leftBgr, const cv::Mat& rightBgr) {
    cv::Mat pair;
    cv::hconcat(scaledGrey(leftBgr, {kHalfWidth, kPairHeight}), scaledGrey(rightBgr, {kHalfWidth, kPairHeight}), pair);
    return pair;
}

cv::Mat eyeImage(const cv::Mat& bgr) { return scaledGrey(bgr, {kEyeSide, kEyeSide}); }

ScoringModels::ScoringModels()
    : ScoringModels(programLandmarker, [] { return ml::sharedResourceModel(kEyeModelFile); }) {}

ScoringModels::ScoringModels(LandmarkerFactory landmarker, EyeModelFactory eyeModel)
    : makeLandmarker_(std::move(landmarker)), makeEyeModel_(std::move(eyeModel)) {}

const ScoringLandmarker& ScoringModels::landmarker() {
    // The lock is held while the landmarker is made, so simultaneous first callers get the same
    // one. If the factory throws, the pointer stays null and the next call tries again. A factory
    // must not call back into this object, as the mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (!landmarker_) landmarker_ = makeLandmarker_();
    return *landmarker_;
}

ml::TfliteModel& ScoringModels::eyeModel() {
    std::lock_guard lock(mutex_);
    if (!eyeModel_) eyeModel_ = makeEyeModel_();
    return *eyeModel_;
}

ScoringModels& programScoringModels() {
    static ScoringModels models;
    return models;
}

PairScores ai_detect(const std::filesystem::path& left, const std::filesystem::path& right,
                     ml::TfliteModel& pairModel, ScoringModels& models, CropMemo* memo) {
    const cv::Mat l = render::my_imread(left).image;
    const cv::Mat r = render::my_imread(right).image;
    const cv::Mat pair = pairImage(l, r);

    CropMemo ownMemo;
    // Without a caller's memo a local one serves, so a crop compared with itself is still measured
    // once.
    CropMemo& crops = memo ? *memo : ownMemo;
    const ScoringLandmarker& landmarker = models.landmarker();
    CropMeasures& lm = measured(crops, left, l, landmarker);
    CropMeasures& rm = measured(crops, right, r, landmarker);
    // Left landmarks fill elements 0 to 1433 and right ones 1434 to 2867; a crop without a face
    // leaves its half at zero.
    std::vector<float> both(2 * kLandmarkValues, 0.0f);
    if (lm.landmarks) std::copy(lm.landmarks->begin(), lm.landmarks->end(), both.begin());
    if (rm.landmarks) std::copy(rm.landmarks->begin(), rm.landmarks->end(), both.begin() + kLandmarkValues);

    const std::vector<cv::Mat> faces = pairModel.run({pair, rowVector(both)});
    PairScores scores;
    scores.leftFace = outputElement(faces, 0, pairModel);
    scores.rightFace = outputElement(faces, 1, pairModel);

    ml::TfliteModel& eyeModel = models.eyeModel();
    scores.leftEye = eyePoint(lm, l, eyeModel);
    scores.rightEye = eyePoint(rm, r, eyeModel);
    return scores;
}

}  // namespace kadrello::plates
