#pragma once
// Describing one photograph for the grouping by person: the brightness test on its selection crop and
// the 128-value face descriptor from dlib's 5-point landmark model and face-recognition network.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <dlib/geometry/rectangle.h>
#include <opencv2/core.hpp>

#include "batch/vector_utils.h"

namespace kadrello::batch {

inline constexpr const char* kFaceRecognitionFile = "varden_face_recognition_resnet_model_v1.dat";
inline constexpr const char* kFivePointFile = "shape_predictor_5_face_landmarks.dat";

// Why the refusal box refuses a face-recognition network whose descriptors cannot group anybody: one
// that holds a value that is not a number (NaN, an infinity), found by its trial or at use, and one
// that describes two chips with nothing in common alike, found by its trial.
inline constexpr const char* kDescriptorNotFiniteReason = "顔の特徴量が数値になりません";
inline constexpr const char* kDescriptorsAlikeReason = "違う顔に同じ特徴量を返します";

// Euclidean distance of two descriptors.
double descriptorDistance(const Descriptor& a, const Descriptor& b);

// The 95th percentile (linear between neighbours) of the largest channel value of each pixel of an
// 8-bit BGR image; a selection crop is too dark for the grouping below 120.
double brightness95(const cv::Mat& bgr);
bool tooDarkForGrouping(const cv::Mat& cropBgr);

struct FaceDescription {
    cv::Mat chip;  // the aligned face chip, 150 × 150, 8-bit RGB
    Descriptor descriptor;
};

// The two dlib models of the grouping, loaded once per folder. describe() may be called from several
// threads; the calls take turns.
class DescriptorModels {
public:
    // Loads both files from `modelsFolder`; throws ModelLoadError naming a file that is missing or
    // not a model of its kind.
    static std::unique_ptr<DescriptorModels> load(const std::filesystem::path& modelsFolder);
    ~DescriptorModels();

    // The 5-point landmarks of the face in `box` of `bgr` (the face-finding image), the face chip cut
    // with them (size 150, padding 0.25) and its descriptor. A descriptor that holds a value that is
    // not finite throws ml::ModelRefusal naming the network's file: grouped, it would put the photograph
    // with nobody or with everybody, and the run's sheets would be wrong in silence.
    FaceDescription describe(const cv::Mat& bgr, const dlib::rectangle& box);

private:
    struct Impl;
    explicit DescriptorModels(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::mutex mutex_;
};

// The descriptor of a 150 × 150 RGB face chip by the face-recognition network of `networkBytes`,
// read as load() reads it (`name` stands for the file in errors): the trial of a studio's file. A
// descriptor that is not finite throws ml::ModelRefusal naming `name`, as describe() does.
Descriptor describeChipOnce(const std::string& networkBytes, const std::string& name, const cv::Mat& chipRgb);

// The two chips a network's trial describes (150 × 150, 8-bit RGB): grey noise, as a photograph's
// grain, and a smooth colour gradient. Nothing in one is in the other, so no network that tells faces
// apart describes them alike.
std::array<cv::Mat, 2> trialChips();

// Throws ml::ModelRefusal naming `file` when `a` and `b`, the descriptors of the two trial chips, lie
// so close that the network can tell no faces apart: the grouping would put every person into one.
void refuseAlikeDescriptors(const Descriptor& a, const Descriptor& b, const std::string& file);

}  // namespace kadrello::batch
