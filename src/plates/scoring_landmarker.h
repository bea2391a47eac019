#pragma once
// The face landmarker of the pair and eye scoring: the 478 landmarks of the first face of a
// photograph, each as x and y in fractions of the image's width and height and z the relative depth.
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::plates {

inline constexpr const char* kFaceLandmarkerFile = "face_landmarker.task";
inline constexpr int kLandmarkCount = 478;
inline constexpr int kLandmarkValues = 3 * kLandmarkCount;  // x0, y0, z0, x1, y1, z1, …

class ScoringLandmarker {
public:
    virtual ~ScoringLandmarker() = default;
    // The 1434 values of the first face in `rgb` (8-bit, red-green-blue), or nothing without a face.
    virtual std::optional<std::vector<float>> landmarks(const cv::Mat& rgb) const = 0;
};

// The landmarker of the program: the shipped face-mesh model on the face that dlib's frontal face
// detector finds. The mesh gives the first 468 landmarks; the 10 iris landmarks that follow (each
// iris's centre, then four points on its edge: image right, top, image left, bottom; the subject's
// right eye first) are estimated from the eye contours. Throws ModelError when the shipped face-mesh
// model is missing.
std::shared_ptr<const ScoringLandmarker> meshStandInLandmarker();

}  // namespace kadrello::plates
