#include "plates/scoring_landmarker.h"

#include "face/dlib_models.h"
#include "face/mesh_landmarks.h"
#include "ml/model_cache.h"
#include "ml/model_error.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace kadrello::plates {
namespace {

// Eye contour points of the mesh: the two corners, then the upper and the lower lid.
struct EyeContour {
    int corner1, corner2, upper, lower;
};
constexpr EyeContour kSubjectRightEye{33, 133, 159, 145};
constexpr EyeContour kSubjectLeftEye{362, 263, 386, 374};
// An iris is about 0.4 of an eye's corner-to-corner width across.
constexpr double kIrisRadiusPerEyeWidth = 0.2;

void appendIris(std::vector<cv::Point3d>& points, const EyeContour& eye) {
    const cv::Point3d& a = points.at(eye.corner1);
    const cv::Point3d& b = points.at(eye.corner2);
    const cv::Point3d centre = (a + b + points.at(eye.upper) + points.at(eye.lower)) * 0.25;
    const double r = kIrisRadiusPerEyeWidth * std::hypot(a.x - b.x, a.y - b.y);
    points.push_back(centre);
    for (const cv::Point2d step : {cv::Point2d(r, 0), cv::Point2d(0, -r), cv::Point2d(-r, 0), cv::Point2d(0, r)})
        points.emplace_back(centre.x + step.x, centre.y + step.y, centre.z);
}

class MeshStandIn final : public ScoringLandmarker {
public:
    MeshStandIn(std::shared_ptr<ml::TfliteModel> mesh, std::shared_ptr<const face::FaceDetectorList> faces)
        : mesh_(std::move(mesh)), faces_(std::move(faces)) {}

    std::optional<std::vector<float>> landmarks(const cv::Mat& rgb) const override {
        const std::vector<face::Detection> found = faces_->run(rgb);
        if (found.empty()) return std::nullopt;
        // The landmarker reports one face: the one the detector is surest of.
        const auto best = std::max_element(found.begin(), found.end(),
                                           [](const auto& a, const auto& b) { return a.confidence < b.confidence; });
        auto points = mesh_.mesh(rgb, best->rect);
        if (!points) return std::nullopt;
        appendIris(*points, kSubjectRightEye);
        appendIris(*points, kSubjectLeftEye);
        std::vector<float> values;
        values.reserve(kLandmarkValues);
        // Fractions of the width and height; depth on the scale of x, as the landmarker gives it.
        for (const cv::Point3d& p : *points) {
            values.push_back(static_cast<float>(p.x / rgb.cols));
            values.push_back(static_cast<float>(p.y / rgb.rows));
            values.push_back(static_cast<float>(p.z / rgb.cols));
        }
        return values;
    }

private:
    face::MeshLandmarker mesh_;
    std::shared_ptr<const face::FaceDetectorList> faces_;
};

}  // namespace

std::shared_ptr<const ScoringLandmarker> meshStandInLandmarker() {
    const auto file = ml::modelFile(face::kFaceMeshModel);
    if (!std::filesystem::exists(file)) throw ml::ModelError("face-mesh model missing: " + file.string());
    return std::make_shared<MeshStandIn>(ml::sharedModel(file), face::frontalFaceDetectors());
}

}  // namespace kadrello::plates
