#pragma once
// Scoring of two photographs of one person (`ai_detect`): the pair model sees both side by side in
// grey with the landmarks of both and gives each a face point; the eye model sees each alone with its
// own landmarks and gives its eye point.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "plates/choice_pool.h"
#include "plates/scoring_landmarker.h"

namespace kadrello::ml {
class TfliteModel;
}

namespace kadrello::plates {

inline constexpr const char* kEyeModelFile = "v2_22.tflite";

// The pair image: both photographs in grey, each stretched to 256 columns × 512 rows, the left one in
// columns 0–255; grey levels / 255. 512 × 512, CV_32FC1.
cv::Mat pairImage(const cv::Mat& leftBgr, const cv::Mat& rightBgr);
// The eye image of one photograph: grey, stretched to 256 × 256, grey levels / 255. CV_32FC1.
cv::Mat eyeImage(const cv::Mat& bgr);

// The landmarker and the eye model, made on their first use and kept for the life of the program.
// Safe to use from several threads.
class ScoringModels {
public:
    using LandmarkerFactory = std::function<std::shared_ptr<const ScoringLandmarker>()>;
    using EyeModelFactory = std::function<std::shared_ptr<ml::TfliteModel>()>;
    // The program's models: programLandmarker() and the eye model file of the models folder.
    ScoringModels();
    ScoringModels(LandmarkerFactory landmarker, EyeModelFactory eyeModel);

    const ScoringLandmarker& landmarker();
    ml::TfliteModel& eyeModel();

private:
    LandmarkerFactory makeLandmarker_;
    EyeModelFactory makeEyeModel_;
    std::mutex mutex_;
    std::shared_ptr<const ScoringLandmarker> landmarker_;
    std::shared_ptr<ml::TfliteModel> eyeModel_;
};

// The models the program holds for every run.
ScoringModels& programScoringModels();

// What a comparison measures of one crop alone: its landmarks and its eye point. Both depend on the crop
// alone, so a choice that meets a crop in several pairs measures it once.
struct CropMeasures {
    std::optional<std::vector<float>> landmarks;  // nothing: the landmarker found no face
    std::optional<double> eyePoint;               // once the eye model has run on the crop
};
using CropMemo = std::map<std::filesystem::path, CropMeasures>;

// Compares the crops at `left` and `right` with the pair model (inputs 1×512×512×1 and 1×2868, output
// 1×n with n ≥ 2) and the eye model (inputs 1×256×256×1 and 1×1434, output 1×n, element 1 read).
// A crop in which the landmarker finds no face enters the pair model with zero landmarks and gets eye
// point 0, so it ranks below every photograph with a face. Throws the reader's error for an unreadable
// crop before any model runs, and ModelError for a model that does not take these tensors. With a
// `memo`, crops measured before are not measured again (the files must not change meanwhile).
PairScores ai_detect(const std::filesystem::path& left, const std::filesystem::path& right,
                     ml::TfliteModel& pairModel, ScoringModels& models, CropMemo* memo = nullptr);

}  // namespace kadrello::plates
