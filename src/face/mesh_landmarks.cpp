#include "face/mesh_landmarks.h"

#include "face/model_output_checks.h"
#include "ml/model_cache.h"
#include "ml/model_contracts.h"
#include "ml/model_error.h"
#include "ml/tflite_model.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

namespace kadrello::face {
namespace {

// The model sees a square around the face this many face-box widths wide, as the mesh was trained
// on face crops with a margin around the face.
constexpr double kCropScale = 1.7;
constexpr double kPresenceThresholdLogit = 0.0;  // a presence of 0.5
// How far a mesh point may lie beyond the crop the model was shown, in crop sides: a face at the edge
// of its crop is outlined a little past it, and nothing of a face lies half a crop away. The depth is
// of the face's own scale, a fraction of the crop's side.
constexpr double kPointMarginOfCrop = 0.5;
constexpr double kMaxDepthOfCrop = 1.0;

// Points of the 468-point mesh.
constexpr int kChin = 152;
constexpr std::initializer_list<int> kRightEyePoints = {33, 133, 159, 145};   // the subject's right eye
constexpr std::initializer_list<int> kLeftEyePoints = {362, 263, 386, 374};
constexpr std::initializer_list<int> kNosePoints = {1, 4, 98, 327, 168};
constexpr std::initializer_list<int> kMouthPoints = {61, 291, 0, 17};
// The contours of the eye openings (the subject's right eye first), lids and corners.
constexpr std::initializer_list<int> kRightEyeOpening = {33,  7,   163, 144, 145, 153, 154, 155,
                                                         133, 173, 157, 158, 159, 160, 161, 246};
constexpr std::initializer_list<int> kLeftEyeOpening = {362, 382, 381, 380, 374, 373, 390, 249,
                                                        263, 466, 388, 387, 386, 385, 384, 398};
// The face oval's lower half, from the image-left ear along the jaw over the chin to the other ear.
constexpr std::initializer_list<int> kJawOutline = {234, 93,  132, 58,  172, 136, 150, 149, 176, 148, 152,
                                                    377, 400, 378, 379, 365, 397, 288, 361, 323, 454};

struct Mesh {
    std::vector<cv::Point3d> points;  // in crop pixels
    double presenceLogit = -1e9;
};

Mesh runMesh(ml::TfliteModel& model, const cv::Mat& cropRgb) {
    cv::Mat tensor;
    cropRgb.convertTo(tensor, CV_32F, 1.0 / 255.0);
    Mesh mesh;
    for (const cv::Mat& out : model.run({tensor})) {
        const float* values = out.ptr<float>();
        if (out.total() >= 468 * 3) {
            for (int i = 0; i < kMeshPoints; ++i)
                mesh.points.emplace_back(values[3 * i], values[3 * i + 1], values[3 * i + 2]);
        } else if (out.total() == 1) {
            mesh.presenceLogit = values[0];
        }
    }
    return mesh;
}

std::string pointText(const cv::Point3d& p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// Why the mesh cannot be a face in a crop of `side` pixels, if it cannot: a presence that is no number
// (NaN passes every comparison with the threshold as false, so it would pass both presence checks), or
// a point that is no number or lies beyond the crop's margin, which would size every picture cut
// from the points.
std::optional<std::string> meshFault(const Mesh& mesh, int side) {
    if (!std::isfinite(mesh.presenceLogit)) return "the face presence is " + std::to_string(mesh.presenceLogit);
    const double margin = kPointMarginOfCrop * side;
    for (std::size_t i = 0; i < mesh.points.size(); ++i) {
        const cv::Point3d& p = mesh.points[i];
        if (!insideWithMargin(p.x, p.y, cv::Size2d(side, side), margin) || !(std::abs(p.z) <= kMaxDepthOfCrop * side))
            return "mesh point " + std::to_string(i) + " at " + pointText(p) + " lies outside the " + std::to_string(side) +
                   "-pixel crop and its margin";
    }
    return std::nullopt;
}

// The crop is square, RGB, and its side read from the input; the mesh is the one output of at least
// kMeshPoints × 3 values, the presence the one output of a single value (runMesh reads them so).
void requireMeshContract(const ml::TfliteModel& model) {
    const auto inputs = model.get_input_details();
    const std::vector<int> input = inputs.empty() ? std::vector<int>{} : inputs[0].shape;
    if (inputs.size() != 1 || input.size() != 4 || input[0] != 1 || input[1] < 1 || input[2] != input[1] || input[3] != 3)
        ml::refuseTensor(model, {"入力", "input", "1×S×S×3 の正方形の画像ひとつ", "one square image 1×S×S×3"}, input);
    int meshes = 0, presences = 0;
    std::vector<int> other;
    for (const auto& output : model.get_output_details()) {
        std::size_t values = 1;
        for (int side : output.shape) values *= static_cast<std::size_t>(std::max(side, 0));
        if (values >= std::size_t(kMeshPoints) * 3) ++meshes;
        else if (values == 1) ++presences;
    }
    if (meshes != 1 || presences != 1)
        throw ml::ModelRefusal(ml::modelFileName(model), "出力が顔の点（" + std::to_string(kMeshPoints) +
                                                             "点×3以上）と顔らしさ（1つの値）の組ではありません",
                               "it has " + std::to_string(meshes) + " outputs of at least " + std::to_string(kMeshPoints * 3) +
                                   " values and " + std::to_string(presences) + " of one value, not one of each");
}

dlib::dpoint flat(const cv::Point3d& p) { return {p.x, p.y}; }

dlib::dpoint meanOf(const std::vector<cv::Point3d>& mesh, std::initializer_list<int> ids) {
    dlib::dpoint sum(0, 0);
    for (int id : ids) sum += flat(mesh.at(id));
    return sum / static_cast<double>(ids.size());
}

dlib::drectangle boundsOf(const std::vector<cv::Point3d>& mesh, std::initializer_list<int> ids, double margin) {
    dlib::drectangle r;
    for (int id : ids) r += flat(mesh.at(id));
    return dlib::drectangle(r.left() - margin, r.top() - margin, r.right() + margin, r.bottom() + margin);
}

}  // namespace

FaceCrop faceCropAround(const dlib::rectangle& box) {
    const double side = kCropScale * (box.right() - box.left());
    return {(box.left() + box.right()) / 2.0 - side / 2, (box.top() + box.bottom()) / 2.0 - side / 2, side};
}

MeshLandmarker::MeshLandmarker(std::shared_ptr<ml::TfliteModel> model) : model_(std::move(model)) {
    requireMeshContract(*model_);
}

std::shared_ptr<const FaceLandmarker> MeshLandmarker::fromResources() {
    const auto file = ml::modelFile(kFaceMeshModel);
    if (!std::filesystem::exists(file)) return nullptr;
    return std::make_shared<MeshLandmarker>(ml::sharedModel(file));
}

MeshLandmarker::Answer MeshLandmarker::answer(const cv::Mat& rgb, const dlib::rectangle& box) const {
    const auto input = model_->get_input_details().at(0);
    const int size = input.shape.at(1);
    const FaceCrop square = faceCropAround(box);
    const double scale = square.side / size;
    // Crop pixel (u, v) shows image point (left + u * scale, top + v * scale).
    const cv::Matx23d toImage(scale, 0, square.left, 0, scale, square.top);
    cv::Mat crop;
    cv::warpAffine(rgb, crop, toImage, cv::Size(size, size), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    Mesh mesh = runMesh(*model_, crop);
    if (static_cast<int>(mesh.points.size()) != kMeshPoints) return {};
    if (auto fault = meshFault(mesh, size)) return {std::nullopt, std::move(fault)};
    if (mesh.presenceLogit < kPresenceThresholdLogit) return {};
    // The mesh always comes out in upright order and the model is nearly as sure of a face upside
    // down, so a face counts only when the model is surer of it as given than turned half round;
    // otherwise eyes above mouth would confirm every turn.
    cv::Mat turned;
    cv::rotate(crop, turned, cv::ROTATE_180);
    const double turnedLogit = runMesh(*model_, turned).presenceLogit;
    if (!std::isfinite(turnedLogit))
        return {std::nullopt, "the face presence turned half round is " + std::to_string(turnedLogit)};
    if (turnedLogit >= mesh.presenceLogit) return {};
    for (auto& p : mesh.points) p = {square.left + p.x * scale, square.top + p.y * scale, p.z * scale};
    return {std::move(mesh.points), std::nullopt};
}

std::optional<std::vector<cv::Point3d>> MeshLandmarker::mesh(const cv::Mat& rgb, const dlib::rectangle& box) const {
    Answer found = answer(rgb, box);
    if (found.refusal) logRefusedOutput(model_->fileName(), *found.refusal + "; no face is taken from it");
    return std::move(found.points);
}

std::optional<FacePoints> MeshLandmarker::find(const cv::Mat& rgb, const dlib::rectangle& box) const {
    const Answer found = answer(rgb, box);
    if (found.refusal) throw ModelOutputRefused(model_->fileName() + ": " + *found.refusal);
    if (!found.points) return std::nullopt;
    const std::vector<cv::Point3d>& points = *found.points;
    const double margin = 0.04 * kCropScale * (box.right() - box.left());
    FacePoints p;
    p.leftEye = meanOf(points, kRightEyePoints);  // the subject's right eye is on the image's left
    p.rightEye = meanOf(points, kLeftEyePoints);
    p.nose = meanOf(points, kNosePoints);
    p.mouth = meanOf(points, kMouthPoints);
    p.chin = flat(points[kChin]);
    dlib::drectangle eyes = boundsOf(points, kRightEyePoints, margin);
    eyes = eyes + boundsOf(points, kLeftEyePoints, margin);
    p.eyeBox = eyes;
    p.noseBox = boundsOf(points, kNosePoints, margin);
    p.mouthBox = boundsOf(points, kMouthPoints, margin);
    for (int id : kJawOutline) p.jawOutline.push_back(flat(points[id]));
    for (int id : kRightEyeOpening) p.leftEyeOpening.push_back(flat(points[id]));
    for (int id : kLeftEyeOpening) p.rightEyeOpening.push_back(flat(points[id]));
    return p;
}

}  // namespace kadrello::face
