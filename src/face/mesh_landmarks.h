#pragma once
// Face landmarks from the shipped face-mesh model ("face_landmark.tflite", 468 points), for the
// stand-ins of the head-frame predictor and the feature detectors.
#include "face/models.h"

#include <memory>

namespace kadrello::ml {
class TfliteModel;
}

namespace kadrello::face {

inline constexpr const char* kFaceMeshModel = "face_landmark.tflite";

class MeshLandmarker final : public FaceLandmarker {
public:
    explicit MeshLandmarker(std::shared_ptr<ml::TfliteModel> model);
    // The shipped model, or null when its file is not installed.
    static std::shared_ptr<const FaceLandmarker> fromResources();

    std::optional<FacePoints> find(const cv::Mat& rgb, const dlib::rectangle& box) const override;

private:
    std::shared_ptr<ml::TfliteModel> model_;
};

}  // namespace kadrello::face
