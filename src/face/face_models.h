#pragma once
// The models of the face finding, created by the first call that needs each and then shared by every
// thread that searches faces. A failed creation leaves the model unset, so the next call tries again.
#include "face/crown_chin.h"
#include "face/models.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace kadrello::face {

// How each model is made. A factory may return null for the feature detectors (they then find nothing).
struct ModelFactories {
    std::function<std::shared_ptr<const FaceDetectorList>()> detectors;
    std::function<std::shared_ptr<const FramePredictor>()> predictor;
    std::function<std::shared_ptr<const FeatureDetector>()> eye, kuchi, hana;
    std::function<std::shared_ptr<const BackgroundReplacer>()> segmenter;
};

// Model file names in the resource folder.
inline constexpr const char* kFramePredictorFile = "my_predictor_waku.dat";
inline constexpr const char* kEyeDetectorFile = "eye_obj.dat";
inline constexpr const char* kMouthDetectorFile = "kuchi_obj.dat";
inline constexpr const char* kNoseDetectorFile = "hana_obj.dat";

// The production factories: dlib's frontal face detector; the dlib model files of `folder` by their
// names; where a file is absent, its stand-in (see standins.h). `landmarker` and `segmenter` serve the
// stand-ins and the background replacement; `confidence`, the head-frame stand-in's crown.
ModelFactories resourceModelFactories(const std::filesystem::path& folder,
                                      std::function<std::shared_ptr<const FaceLandmarker>()> landmarker,
                                      std::function<std::shared_ptr<const BackgroundReplacer>()> segmenter,
                                      PersonConfidence confidence = nullptr);

// resourceModelFactories over the resource folder's "models" folder, with the shipped face-mesh landmarks and the
// shipped person segmenter: what the application uses.
ModelFactories applicationModelFactories();

class FaceModels {
public:
    explicit FaceModels(ModelFactories factories);

    std::shared_ptr<const FaceDetectorList> detectors() { return get(detectors_, factories_.detectors); }
    std::shared_ptr<const FramePredictor> predictor() { return get(predictor_, factories_.predictor); }
    std::shared_ptr<const FeatureDetector> eye() { return get(eye_, factories_.eye); }
    std::shared_ptr<const FeatureDetector> kuchi() { return get(kuchi_, factories_.kuchi); }
    std::shared_ptr<const FeatureDetector> hana() { return get(hana_, factories_.hana); }
    std::shared_ptr<const BackgroundReplacer> segmenter() { return get(segmenter_, factories_.segmenter); }
    bool hasDetectors() const;
    // Creates every model the face search uses, so that a file that cannot serve is refused before the
    // first photograph rather than at it; throws what the failing factory throws.
    void createEvery();

private:
    template <typename T>
    struct Slot {
        bool created = false;
        std::shared_ptr<const T> model;
    };

    template <typename T>
    std::shared_ptr<const T> get(Slot<T>& slot, const std::function<std::shared_ptr<const T>()>& make) {
        std::lock_guard lock(mutex_);
        if (!slot.created) {
            slot.model = make ? make() : nullptr;  // a throw leaves the slot unset
            slot.created = true;
        }
        return slot.model;
    }

    ModelFactories factories_;
    mutable std::mutex mutex_;
    Slot<FaceDetectorList> detectors_;
    Slot<FramePredictor> predictor_;
    Slot<FeatureDetector> eye_, kuchi_, hana_;
    Slot<BackgroundReplacer> segmenter_;
};

}  // namespace kadrello::face
