#include "face/face_models.h"

#include "face/dlib_models.h"
#include "face/mesh_landmarks.h"
#include "face/standins.h"
#include "core/resource_folder.h"
#include "ml/person_segmenter.h"

namespace kadrello::face {
namespace {

using Landmarks = std::function<std::shared_ptr<const FaceLandmarker>()>;

std::shared_ptr<const FeatureDetector> featureDetector(const std::filesystem::path& file,
                                                       LandmarkFeatureDetector::Feature feature,
                                                       const Landmarks& landmarker) {
    if (std::filesystem::exists(file)) return DlibFileDetector::load(file);
    auto landmarks = landmarker ? landmarker() : nullptr;
    if (!landmarks) return nullptr;  // the orientation search then decides by its confidence rules alone
    return std::make_shared<LandmarkFeatureDetector>(feature, frontalFaceDetectors(), std::move(landmarks));
}

}  // namespace

ModelFactories resourceModelFactories(const std::filesystem::path& folder, Landmarks landmarker,
                                      std::function<std::shared_ptr<const BackgroundReplacer>()> segmenter,
                                      PersonConfidence confidence) {
    using Feature = LandmarkFeatureDetector::Feature;
    // The closures outlive this call, so they capture their arguments by value.
    ModelFactories f;
    f.detectors = [] { return frontalFaceDetectors(); };
    f.predictor = [folder, landmarker, confidence]() -> std::shared_ptr<const FramePredictor> {
        const auto file = folder / kFramePredictorFile;
        if (std::filesystem::exists(file)) return DlibFramePredictor::load(file);
        return std::make_shared<HeadFrameStandIn>(landmarker ? landmarker() : nullptr, confidence);
    };
    f.eye = [folder, landmarker] { return featureDetector(folder / kEyeDetectorFile, Feature::Eyes, landmarker); };
    f.kuchi = [folder, landmarker] { return featureDetector(folder / kMouthDetectorFile, Feature::Mouth, landmarker); };
    f.hana = [folder, landmarker] { return featureDetector(folder / kNoseDetectorFile, Feature::Nose, landmarker); };
    f.segmenter = [segmenter]() -> std::shared_ptr<const BackgroundReplacer> {
        // KeepBackground serves only when no segmenter function was given; a null that function
        // returns is passed on.
        if (segmenter) return segmenter();
        return std::make_shared<KeepBackground>();
    };
    return f;
}

ModelFactories applicationModelFactories() {
    // Every model file, the makers' dlib files among them, lives in the one models folder.
    return resourceModelFactories(resourceFolder() / "models", MeshLandmarker::fromResources,
                                  [] { return std::make_shared<SegmenterBackground>(); }, ml::personConfidence);
}

FaceModels::FaceModels(ModelFactories factories) : factories_(std::move(factories)) {}

// The first throw ends the sequence, but models already created stay, so a repeated call resumes
// at the one that failed.
void FaceModels::createEvery() {
    detectors();
    predictor();
    eye();
    kuchi();
    hana();
    segmenter();
}

bool FaceModels::hasDetectors() const {
    std::lock_guard lock(mutex_);
    // True also after a factory returned null, since the flag records the attempt, not the model.
    return detectors_.created;
}

}  // namespace kadrello::face
