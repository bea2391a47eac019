#pragma once
// The dlib models of the face finding, loaded from the resource folder by their file names.
#include "core/errors.h"
#include "face/models.h"
#include "ml/model_trial.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_processing/shape_predictor.h>

#include <filesystem>

namespace kadrello::face {

namespace hog_avx2 {
class Detectors;
}

using HogDetector = dlib::object_detector<dlib::scan_fhog_pyramid<dlib::pyramid_down<6>>>;

class ModelLoadError : public Error {
public:
    using Error::Error;
};

// Which build evaluates the HOG detectors: dlib's portable build, dlib's templates built a second time
// for AVX2, or that build with our tiled filtering. All find the same boxes with the same confidences;
// the two AVX2 builds run only where the processor has AVX2 (elsewhere the portable one serves).
enum class HogBuild { portable, dlibAvx2, tiled };

// A list of HOG face detectors evaluated together; the list of the face search holds dlib's frontal face
// detector. Evaluation is const in dlib and so shared freely between threads.
class DlibFaceDetectors final : public FaceDetectorList {
public:
    explicit DlibFaceDetectors(std::vector<HogDetector> detectors, HogBuild build = HogBuild::tiled);
    ~DlibFaceDetectors() override;
    std::vector<Detection> run(const cv::Mat& image) const override;

private:
    std::vector<HogDetector> detectors_;
    std::unique_ptr<hog_avx2::Detectors> avx2_;
};

// The list with one dlib frontal face detector; one object for the whole process.
std::shared_ptr<const FaceDetectorList> frontalFaceDetectors();

// The highest upsampling of a detector file: dlib's trainer upsamples at most twice by default, and
// each step doubles the sides of the photograph searched.
inline constexpr unsigned kMaxUpsampling = 2;

// The boxes of one detection that go on to the overlap filter: the surest ones. dlib keeps every window
// above the detector's threshold and compares each with every box it kept, so a detector that fires on
// every window of a flat picture (a clipped white backdrop) took a minute per detection; capped, one
// detection costs at most its scan and this many boxes' comparisons. A trained detector finds a few
// dozen on a photograph.
inline constexpr std::size_t kMaxBoxesPerDetection = 1000;

// A detector file written by dlib's Python trainer: the serialised detector, then `int` version 1 and an
// upsampling amount (at most kMaxUpsampling). A file without that trailer runs without upsampling.
class DlibFileDetector final : public FeatureDetector {
public:
    DlibFileDetector(HogDetector detector, unsigned upsampling);
    // From the models folder, through the trial of a studio's file (see ml::passTrial).
    static std::shared_ptr<const DlibFileDetector> load(const std::filesystem::path& file);
    // From a file's bytes, which `name` stands for in errors.
    static std::shared_ptr<const DlibFileDetector> fromBytes(const std::string& bytes, const std::string& name);
    std::vector<dlib::rectangle> detect(const cv::Mat& image) const override;
    unsigned upsampling() const { return upsampling_; }

private:
    HogDetector detector_;
    unsigned upsampling_;
};

// Writes a detector in that trainer's format (for the tools that make test models).
void saveTrainerDetector(const HogDetector& detector, unsigned upsampling, const std::filesystem::path& file);

// The bytes of a dlib model file (a regular file of at most 256 MB, never waited on: see
// files::readRegularFile), having passed their trial in `role` (see ml::passTrial); throws
// ModelLoadError naming the file when it cannot be read, ml::RefusedInTrial<ModelLoadError> when its
// trial refuses it.
std::string readModelFile(const std::filesystem::path& file, ml::TrialRole role);

// A shape-predictor file, checked before dlib reads it and predicts with it (see checkPredictorFile);
// throws ModelLoadError naming the file and what is wrong with it when it cannot serve.
dlib::shape_predictor readShapePredictor(const std::filesystem::path& file);
// The same from a file's bytes, which `name` stands for in errors.
dlib::shape_predictor shapePredictorFromBytes(const std::string& bytes, const std::string& name);

// A shape predictor with the four head-frame corners as its parts, in frame-corner order.
class DlibFramePredictor final : public FramePredictor {
public:
    explicit DlibFramePredictor(dlib::shape_predictor predictor);
    static std::shared_ptr<const DlibFramePredictor> load(const std::filesystem::path& file);
    FrameCorners predict(const cv::Mat& rgb, const dlib::rectangle& box) const override;

private:
    dlib::shape_predictor predictor_;
};

}  // namespace kadrello::face
