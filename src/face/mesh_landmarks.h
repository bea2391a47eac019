#pragma once
// Face landmarks from the shipped face-mesh model ("face_landmark.tflite", 468 points), for the
// stand-ins of the head-frame predictor and the feature detectors.
#include "face/models.h"

#include <memory>
#include <string>

namespace kadrello::ml {
class TfliteModel;
}

namespace kadrello::face {

inline constexpr const char* kFaceMeshModel = "face_landmark.tflite";
inline constexpr int kMeshPoints = 468;

// The square a landmark model is shown of the face in `box`: 1.7 box widths, centred on the box (image
// pixels). Face-landmark models are trained on the whole head with some room around it.
struct FaceCrop {
    double left, top, side;
};
FaceCrop faceCropAround(const dlib::rectangle& box);

class MeshLandmarker final : public FaceLandmarker {
public:
    explicit MeshLandmarker(std::shared_ptr<ml::TfliteModel> model);
    // The shipped model, or null when its file is not installed.
    static std::shared_ptr<const FaceLandmarker> fromResources();

    // Throws ModelOutputRefused where mesh() refuses the model's answer.
    std::optional<FacePoints> find(const cv::Mat& rgb, const dlib::rectangle& box) const override;
    // The 468 mesh points of the face in `box`, in the model's order: x and y in image pixels, z the
    // model's depth in the same pixel scale. Nothing when the model is not sure of an upright face, and
    // nothing (with a line in the log) when its answer cannot be a face: a presence that is no number,
    // a point that is none or lies more than half the crop's side beyond it, or a depth beyond its side.
    std::optional<std::vector<cv::Point3d>> mesh(const cv::Mat& rgb, const dlib::rectangle& box) const;

private:
    struct Answer {
        std::optional<std::vector<cv::Point3d>> points;
        std::optional<std::string> refusal;  // why the model's answer cannot be a face
    };
    Answer answer(const cv::Mat& rgb, const dlib::rectangle& box) const;

    std::shared_ptr<ml::TfliteModel> model_;
};

}  // namespace kadrello::face
