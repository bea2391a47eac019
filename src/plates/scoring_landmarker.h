#pragma once
// The face landmarker of the pair and eye scoring: the 478 landmarks of the first face of a
// photograph, each as x and y in fractions of the image's width and height and z the relative depth.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::face {
class FaceDetectorList;
}

namespace kadrello::plates {

inline constexpr const char* kFaceLandmarkerFile = "face_landmarker.task";
// The member of that bundle that the program reads.
inline constexpr const char* kTaskLandmarkModel = "face_landmarks_detector.tflite";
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

// The landmarker of a face-landmarker task file (a ZIP archive holding "face_landmarks_detector.tflite"
// beside the task's face detector and blend-shape model): its landmark model's 478 landmarks, in the
// model's order, of the face in the box that `faces` is surest of. The model sees a square crop around
// that box stretched to its input (RGB in 0..1) and gives x, y and z in crop pixels; they come back as
// fractions of the image's width and height, and z on the scale of x. Only the landmark model is read
// from the archive (see ml::readArchiveMember). Throws ModelError naming the file when it cannot be
// read, lacks the landmark model or holds it damaged or too large, or the model does not take one RGB
// image and give 1434 values.
std::shared_ptr<const ScoringLandmarker> taskLandmarker(const std::filesystem::path& taskFile,
                                                        std::shared_ptr<const face::FaceDetectorList> faces);

// The landmarker of the program: the task file "face_landmarker.task" of the models folder when it is
// there (on dlib's frontal face box), else the stand-in. One log line says which serves.
std::shared_ptr<const ScoringLandmarker> programLandmarker();

}  // namespace kadrello::plates
