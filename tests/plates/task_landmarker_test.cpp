// The face-landmarker task file: a ZIP archive the test assembles, whose landmark model is a probe
// that gives fixed crop coordinates, so the landmarks that reach the scoring show whether the task's
// model served and how its crop coordinates were brought back to the image.
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/resource_folder.h"
#include "face/models.h"
#include "ml/model_error.h"
#include "ml/support/zip_bundle.h"
#include "ml/tflite_model.h"
#include "plates/scoring_landmarker.h"
#include "plates/scoring_pair.h"
#include "plates/support/scoring_test_models.h"
#include "render/image_io.h"
#include "support/test_support.h"

namespace kadrello::plates {
namespace {

namespace fs = std::filesystem;
using kadrello::test::TempDir;
using Bytes = std::vector<uint8_t>;

constexpr int kInputSide = 16;

// Crop coordinates the probe gives for landmark i: x = i mod 16, y = 2 + i mod 11, z = i mod 5 − 2.
float probeValue(int i, int axis) {
    return axis == 0 ? float(i % 16) : axis == 1 ? float(2 + i % 11) : float(i % 5 - 2);
}

// An RGB input 1×16×16×3 and, whatever it shows, the probe's 1434 values (and a presence score).
Bytes probeLandmarkModel() {
    test::TinyTflite m;
    const int image = m.tensor("image", {1, kInputSide, kInputSide, 3});
    std::vector<float> bias(kLandmarkValues);
    for (int i = 0; i < kLandmarkValues; ++i) bias[i] = probeValue(i / 3, i % 3);
    const int landmarks = m.tensor("landmarks", {1, 1, 1, kLandmarkValues});
    const int flat = m.tensor("flat", {1, kLandmarkValues});
    const int presence = m.tensor("presence", {1, 1});
    m.addOperator(test::op::FullyConnected,
                  {image, m.floatConstant("w", {kLandmarkValues, kInputSide * kInputSide * 3},
                                          std::vector<float>(size_t(kLandmarkValues) * kInputSide * kInputSide * 3, 0.0f)),
                   m.floatConstant("b", {kLandmarkValues}, bias)},
                  {flat});
    m.addOperator(test::op::Reshape, {flat}, {landmarks});
    m.addOperator(test::op::FullyConnected,
                  {image, m.floatConstant("wp", {1, kInputSide * kInputSide * 3}, std::vector<float>(kInputSide * kInputSide * 3, 0.0f)),
                   m.floatConstant("bp", {1}, {0.9f})},
                  {presence});
    m.setInputs({image});
    m.setOutputs({presence, landmarks});
    return m.bytes();
}

void writeBytes(const fs::path& file, const Bytes& bytes) { test::writeFile(file, std::string(bytes.begin(), bytes.end())); }

void writeArchive(const fs::path& file, const std::map<std::string, Bytes>& members) {
    writeBytes(file, test::bundleBytes(members));
}

// The three members of a face-landmarker task; the detector and blend-shape models are not read.
std::map<std::string, Bytes> taskMembers() {
    const Bytes other = test::scoringModelBytes(4, 4, 2, std::vector<float>(32, 0.0f), std::vector<float>(4, 0.0f), {0, 0});
    return {{"face_detector.tflite", other},
            {"face_landmarks_detector.tflite", probeLandmarkModel()},
            {"face_blendshapes.tflite", other}};
}

// A face box of 101 × 101 pixels at (140, 60) in every image.
class FixedFace final : public face::FaceDetectorList {
public:
    std::vector<face::Detection> run(const cv::Mat&) const override {
        return {{dlib::rectangle(10, 10, 40, 40), 0.2}, {dlib::rectangle(140, 60, 240, 160), 0.9}};
    }
};

std::vector<float> expectedLandmarks(cv::Size image) {
    const double side = 1.7 * 100, scale = side / kInputSide;  // a square of 1.7 box widths
    const double left = 190 - side / 2, top = 110 - side / 2;
    std::vector<float> values;
    for (int i = 0; i < kLandmarkCount; ++i) {
        values.push_back(static_cast<float>((left + probeValue(i, 0) * scale) / image.width));
        values.push_back(static_cast<float>((top + probeValue(i, 1) * scale) / image.height));
        values.push_back(static_cast<float>(probeValue(i, 2) * scale / image.width));
    }
    return values;
}

TEST(TaskLandmarker, GivesItsModelsLandmarksInFractionsOfTheImage) {
    TempDir dir;
    writeArchive(dir / kFaceLandmarkerFile, taskMembers());
    const auto landmarker = taskLandmarker(dir / kFaceLandmarkerFile, std::make_shared<FixedFace>());
    const cv::Mat rgb(300, 400, CV_8UC3, cv::Scalar(90, 120, 150));
    const auto values = landmarker->landmarks(rgb);
    ASSERT_TRUE(values);
    const auto expected = expectedLandmarks(rgb.size());
    ASSERT_EQ(values->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR((*values)[i], expected[i], 1e-5) << i;
}

// The eye model probes landmark values: the eye point of a crop is the task's value, as the scoring
// feeds it.
TEST(TaskLandmarker, ItsLandmarksReachTheEyeModel) {
    TempDir dir;
    writeArchive(dir / kFaceLandmarkerFile, taskMembers());
    const cv::Mat bgr(300, 400, CV_8UC3, cv::Scalar(150, 120, 90));
    render::my_imwrite(dir / "a.jpg", bgr, true);
    render::my_imwrite(dir / "b.jpg", bgr, true);
    const int probed = 3 * 473 + 1;  // the y of the subject's left iris centre
    ScoringModels models([&] { return taskLandmarker(dir / kFaceLandmarkerFile, std::make_shared<FixedFace>()); },
                         [] {
                             std::shared_ptr<ml::TfliteModel> eye = ml::TfliteModel::fromBytes(
                                 test::scoringModelBytes(256, 256, kLandmarkValues, std::vector<float>(2 * 256 * 256, 0.0f),
                                                         test::probeRows(kLandmarkValues, {0, probed}), {0, 0}),
                                 "eye.tflite");
                             eye->allocate_tensors();
                             return eye;
                         });
    auto pair = ml::TfliteModel::fromBytes(
        test::scoringModelBytes(512, 512, 2 * kLandmarkValues, std::vector<float>(2 * 512 * 512, 0.0f),
                                std::vector<float>(2 * 2 * kLandmarkValues, 0.0f), {1, 1}),
        "pair.tflite");
    pair->allocate_tensors();
    const PairScores scores = ai_detect(dir / "a.jpg", dir / "b.jpg", *pair, models);
    EXPECT_NEAR(scores.leftEye, expectedLandmarks(bgr.size())[probed], 1e-5);
}

struct BrokenTask {
    const char* name;
    std::function<void(const fs::path&)> write;
    const char* reason;
};

class BrokenTaskFile : public ::testing::TestWithParam<BrokenTask> {};

TEST_P(BrokenTaskFile, IsAModelErrorNamingTheFile) {
    TempDir dir;
    GetParam().write(dir / kFaceLandmarkerFile);
    try {
        taskLandmarker(dir / kFaceLandmarkerFile, std::make_shared<FixedFace>());
        FAIL() << "accepted";
    } catch (const ml::ModelError& e) {
        EXPECT_NE(std::string(e.what()).find(kFaceLandmarkerFile), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTaskFile,
    ::testing::Values(
        BrokenTask{"not_an_archive", [](const fs::path& f) { test::writeFile(f, "TFL3 but no archive"); }, "not a readable archive"},
        BrokenTask{"no_landmark_model",
                   [](const fs::path& f) {
                       auto members = taskMembers();
                       members.erase("face_landmarks_detector.tflite");
                       writeArchive(f, members);
                   },
                   "holds no face_landmarks_detector.tflite"},
        // libzip compares a member's checksum only when it is read to its end.
        BrokenTask{"landmark_model_with_a_wrong_checksum",
                   [](const fs::path& f) { fs::copy_file(test::dataFile("plates/task-member-bad-crc.task"), f); },
                   "face_landmarks_detector.tflite: the member is damaged (CRC error)"},
        BrokenTask{"landmark_model_of_another_kind",
                   [](const fs::path& f) {
                       auto members = taskMembers();
                       members["face_landmarks_detector.tflite"] = members["face_detector.tflite"];
                       writeArchive(f, members);
                   },
                   "one RGB image"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bundle whose other members are large (several MB of zeros each, stored with a compression method
// nobody knows, so that opening one would fail): the landmark model serves, and none of them is opened.
TEST(TaskLandmarker, OnlyTheLandmarkModelIsOpened) {
    TempDir dir;
    auto members = taskMembers();
    members["face_detector.tflite"] = Bytes(6 << 20, 0);
    members["face_blendshapes.tflite"] = Bytes(6 << 20, 0);
    Bytes bundle = test::bundleBytes(members);
    for (const char* other : {"face_detector.tflite", "face_blendshapes.tflite"})
        test::setHeaderField(bundle, other, test::kMethodField, 0x7777);
    writeBytes(dir / kFaceLandmarkerFile, bundle);
    const auto landmarker = taskLandmarker(dir / kFaceLandmarkerFile, std::make_shared<FixedFace>());
    EXPECT_TRUE(landmarker->landmarks(cv::Mat(300, 400, CV_8UC3, cv::Scalar(90, 120, 150))));
}

// With the task file in the models folder the program's landmarker is the task's, on dlib's face box;
// the log says which serves.
TEST(ProgramLandmarker, TheTaskFileServesWhenItIsThere) {
    const fs::path photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    if (!fs::exists(photo)) GTEST_SKIP() << "python3-skimage is not installed";
    cv::Mat rgb;
    cv::cvtColor(cv::imread(photo.string()), rgb, cv::COLOR_BGR2RGB);
    const fs::path shipped = resourceFolder();

    test::StdoutCapture standInLog;
    const auto standIn = programLandmarker()->landmarks(rgb);
    EXPECT_NE(standInLog.finish().find("FACE LANDMARKER: stand-in"), std::string::npos);

    TempDir resources;
    fs::create_directories(resources / "models");
    writeArchive(resources / "models" / kFaceLandmarkerFile, taskMembers());
    setResourceFolder(resources.path());
    test::StdoutCapture taskLog;
    const auto fromTask = programLandmarker()->landmarks(rgb);
    const std::string log = taskLog.finish();
    setResourceFolder(shipped);
    EXPECT_NE(log.find("FACE LANDMARKER: " + (resources / "models" / kFaceLandmarkerFile).string()), std::string::npos) << log;
    ASSERT_TRUE(standIn);
    ASSERT_TRUE(fromTask);
    // The probe's values on dlib's box, not the stand-in's mesh.
    EXPECT_NE(*standIn, *fromTask);
    // Probe x grows by one crop pixel per landmark: landmark 2 lies twice as far from landmark 0 as
    // landmark 1, whatever box dlib found.
    const double step = (*fromTask)[3] - (*fromTask)[0];
    EXPECT_GT(step, 0);
    EXPECT_NEAR((*fromTask)[6] - (*fromTask)[0], 2 * step, 1e-6);
}

}  // namespace
}  // namespace kadrello::plates
