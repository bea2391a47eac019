/*
 * Produces the 1434 landmark values of one face by either of two routes that share their first
 * step: run the face detectors and keep the surest box. One route runs the face mesh on that box
 * and appends ten iris points computed from the eye contours. The other cuts a square crop, runs
 * the task's landmark model and maps its output back to the photograph. Both end in fractions of
 * the image size, so callers need not know which one serves. programLandmarker chooses between
 * them by whether the task file exists.
 */
#include "plates/scoring_landmarker.h"

#include "core/file_io.h"
#include "face/dlib_models.h"
#include "face/mesh_landmarks.h"
#include "core/pyformat.h"
#include "ml/model_archive.h"
#include "ml/model_trial.h"
#include "ml/model_cache.h"
#include "ml/model_error.h"
#include "ml/tflite_model.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <opencv2/imgproc.hpp>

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

// Works out one iris from four contour points: the centre is their mean, the radius a fifth of the
// corner distance. Corners at (100, 50) and (140, 50) give a radius of 8, so the edge points stand
// 8 pixels from the centre. All five points take the centre's depth.
void appendIris(std::vector<cv::Point3d>& points, const EyeContour& eye) {
    const cv::Point3d& a = points.at(eye.corner1);
    const cv::Point3d& b = points.at(eye.corner2);
    // Centre and radius are computed before the first push_back, because `a` and `b` refer into
    // `points` and growth of the vector may leave them dangling.
    const cv::Point3d centre = (a + b + points.at(eye.upper) + points.at(eye.lower)) * 0.25;
    const double r = kIrisRadiusPerEyeWidth * std::hypot(a.x - b.x, a.y - b.y);
    points.push_back(centre);
    // Image y grows downwards, so the step (0, -r) is the top point; the order right, top, left,
    // bottom is part of the landmark layout.
    for (const cv::Point2d step : {cv::Point2d(r, 0), cv::Point2d(0, -r), cv::Point2d(-r, 0), cv::Point2d(0, r)})
        points.emplace_back(centre.x + step.x, centre.y + step.y, centre.z);
}

// Returns a pointer into `found`, so the vector must outlive its use; callers keep it in a named
// local. Null means no face, and among equal confidences the first one wins.
const face::Detection* surestFace(const std::vector<face::Detection>& found) {
    if (found.empty()) return nullptr;
    return &*std::max_element(found.begin(), found.end(),
                              [](const auto& a, const auto& b) { return a.confidence < b.confidence; });
}

class MeshStandIn final : public ScoringLandmarker {
public:
    MeshStandIn(std::shared_ptr<ml::TfliteModel> mesh, std::shared_ptr<const face::FaceDetectorList> faces)
        : mesh_(std::move(mesh)), faces_(std::move(faces)) {}

    std::optional<std::vector<float>> landmarks(const cv::Mat& rgb) const override {
        // The landmarker reports one face: the one the detector is surest of.
        const std::vector<face::Detection> found = faces_->run(rgb);
        const face::Detection* best = surestFace(found);
        if (!best) return std::nullopt;
        auto points = mesh_.mesh(rgb, best->rect);
        if (!points) return std::nullopt;
        // The subject's right eye must come first: after the mesh's 468 points its iris takes
        // landmarks 468 to 472 and the left one 473 to 477.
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

class TaskLandmarker final : public ScoringLandmarker {
public:
    // Checks the model's tensors once, so that landmarks() can rely on a three-channel input and a
    // known output index. A model that does not fit throws here, before any photograph is
    // processed.
    TaskLandmarker(std::shared_ptr<ml::TfliteModel> model, std::shared_ptr<const face::FaceDetectorList> faces)
        : model_(std::move(model)), faces_(std::move(faces)) {
        const auto inputs = model_->get_input_details();
        const auto fail = [&](const std::string& why) { throw ml::ModelError(model_->fileName() + ": " + why); };
        if (inputs.size() != 1 || inputs[0].shape.size() != 4 || inputs[0].shape[0] != 1 || inputs[0].shape[3] != 3)
            fail("the landmark model must take one RGB image 1×H×W×3");
        // The shape is in the order 1, height, width, 3, while cv::Size takes the width first.
        inputSize_ = cv::Size(inputs[0].shape[2], inputs[0].shape[1]);
        const auto outputs = model_->get_output_details();
        for (size_t i = 0; i < outputs.size(); ++i) {
            size_t values = 1;
            // An output is recognised by its element count, not by name or position: 1×1434 and
            // 1×478×3 both qualify. If several match, the last one is used.
            for (int d : outputs[i].shape) values *= static_cast<size_t>(d);
            if (values == static_cast<size_t>(kLandmarkValues)) landmarkOutput_ = static_cast<int>(i);
        }
        if (landmarkOutput_ < 0) fail("the landmark model gives no output of " + std::to_string(kLandmarkValues) + " values");
    }

    std::optional<std::vector<float>> landmarks(const cv::Mat& rgb) const override {
        const std::vector<face::Detection> found = faces_->run(rgb);
        const face::Detection* face = surestFace(found);
        if (!face) return std::nullopt;
        const auto [left, top, side] = face::faceCropAround(face->rect);
        // The two scales differ when the model's input is not square. With a side of 512 and an
        // input width of 256, scaleX is 2, and crop column 100 shows image column left + 200.
        const double scaleX = side / inputSize_.width, scaleY = side / inputSize_.height;
        // Crop pixel (u, v) shows image point (left + u · scaleX, top + v · scaleY).
        const cv::Matx23d toImage(scaleX, 0, left, 0, scaleY, top);
        cv::Mat crop, input;
        // WARP_INVERSE_MAP tells OpenCV that the matrix already leads from crop to image; without
        // the flag it would be inverted first. Parts of the square beyond the photograph become
        // black.
        cv::warpAffine(rgb, crop, toImage, inputSize_, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
        crop.convertTo(input, CV_32F, 1.0 / 255.0);
        const cv::Mat out = model_->run({input}).at(landmarkOutput_);
        const float* v = out.ptr<float>();
        std::vector<float> values(kLandmarkValues);
        for (int i = 0; i < kLandmarkCount; ++i) {
            values[3 * i] = static_cast<float>((left + v[3 * i] * scaleX) / rgb.cols);
            values[3 * i + 1] = static_cast<float>((top + v[3 * i + 1] * scaleY) / rgb.rows);
            // Depth is only scaled, never shifted by left or top, since it is relative and has no
            // place in the image plane.
            values[3 * i + 2] = static_cast<float>(v[3 * i + 2] * scaleX / rgb.cols);
        }
        return values;
    }

private:
    std::shared_ptr<ml::TfliteModel> model_;
    std::shared_ptr<const face::FaceDetectorList> faces_;
    cv::Size inputSize_;
    int landmarkOutput_ = -1;
};

// A bundle holds the landmark model beside the task's face detector and blend-shape model, each far
// smaller than the largest model the reader takes.
constexpr std::uint64_t kMaxBundleBytes = 2 * ml::kMaxModelBytes;

// Loads the whole bundle within the size limit and passes it through the trial before the archive
// is opened. Only a read error is reworded as ModelError, with the bare file name; whatever the
// trial throws goes on unchanged.
std::vector<uint8_t> readBundle(const std::filesystem::path& file) {
    std::vector<uint8_t> bytes;
    try {
        bytes = files::readRegularFileBytes(file, kMaxBundleBytes);
    } catch (const files::ReadError& e) {
        throw ml::ModelError(file.filename().string() + ": cannot be read (" + e.reason() + ")");
    }
    ml::passTrial(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  ml::TrialRole::landmarkerBundle, file.filename().string());
    return bytes;
}

}  // namespace

std::shared_ptr<const ScoringLandmarker> taskLandmarker(const std::filesystem::path& taskFile,
                                                        std::shared_ptr<const face::FaceDetectorList> faces) {
    const std::string name = taskFile.filename().string();
    std::shared_ptr<ml::TfliteModel> model = ml::TfliteModel::fromBytes(
        ml::readArchiveMember(readBundle(taskFile), kTaskLandmarkModel, name), name + "/" + kTaskLandmarkModel);
    // Tensors are allocated before the TaskLandmarker is built, because its constructor relies on
    // their shapes.
    model->allocate_tensors();
    return std::make_shared<TaskLandmarker>(std::move(model), std::move(faces));
}

std::shared_ptr<const ScoringLandmarker> programLandmarker() {
    const auto task = ml::modelFile(kFaceLandmarkerFile);
    if (std::filesystem::exists(task)) {
        py::print({std::string("FACE LANDMARKER:"), task.string(), std::string("(478 landmarks on dlib's face box)")});
        return taskLandmarker(task, face::frontalFaceDetectors());
    }
    py::print({std::string("FACE LANDMARKER: stand-in"), std::string(face::kFaceMeshModel),
               std::string("(468 mesh points, 10 iris points estimated from the eye contours)")});
    return meshStandInLandmarker();
}

std::shared_ptr<const ScoringLandmarker> meshStandInLandmarker() {
    const auto file = ml::modelFile(face::kFaceMeshModel);
    if (!std::filesystem::exists(file)) throw ml::ModelError("face-mesh model missing: " + file.string());
    return std::make_shared<MeshStandIn>(ml::sharedModel(file), face::frontalFaceDetectors());
}

}  // namespace kadrello::plates
