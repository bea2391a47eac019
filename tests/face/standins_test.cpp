// The stand-ins that serve when the makers' model files are absent: the head frame from crown and chin,
// the crown from the background-replaced picture, and the face-mesh landmarks.
#include "face/head_frame.h"
#include "face/image_ops.h"
#include "face/mesh_landmarks.h"
#include "face/model_output_checks.h"
#include "face/standins.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_model.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <limits>

namespace kadrello::face {
namespace {

TEST(HeadFrameStandInTest, FrameHoldsTheHeadInTheDefaultTableProportions) {
    const double crown = 100, chin = 292.2;  // head 192.2: a frame 300 high
    const FrameCorners f = HeadFrameStandIn::frameFrom(crown, chin, 250, 0.0);
    const double frameH = f.leftBottom.y() - f.leftTop.y();
    EXPECT_NEAR(frameH, 300, 1);
    EXPECT_NEAR(f.rightTop.x() - f.leftTop.x(), 225, 1);
    EXPECT_NEAR(crown - f.leftTop.y(), 0.273 / 3.3 * 300, 1);
    EXPECT_NEAR(f.leftTop.x() + f.rightTop.x(), 500, 1);
    const CuttingInfo info = placementFromCorners(f);
    EXPECT_NEAR(info.zoom, 800.0 / 300, 0.02);
    EXPECT_EQ(info.deg, 0.0);
}

TEST(HeadFrameStandInTest, FrameTurnsWithTheFaceInThePlacementsSignConvention) {
    // A tilt clockwise on screen gives the placement a negative angle.
    EXPECT_NEAR(placementFromCorners(HeadFrameStandIn::frameFrom(100, 400, 300, 8.0)).deg, -8.0, 0.3);
    EXPECT_NEAR(placementFromCorners(HeadFrameStandIn::frameFrom(100, 400, 300, -8.0)).deg, 8.0, 0.3);
}

cv::Mat greenPortrait(int crownRow) {
    cv::Mat rgb(400, 300, CV_8UC3, cv::Scalar(0, 255, 0));
    cv::ellipse(rgb, cv::Point(150, crownRow + 90), cv::Size(70, 90), 0, 0, 360, cv::Scalar(60, 40, 30), cv::FILLED);
    cv::rectangle(rgb, cv::Rect(40, crownRow + 170, 220, 400), cv::Scalar(90, 90, 200), cv::FILLED);
    return rgb;
}

TEST(HeadFrameStandInTest, CrownIsTheTopOfThePersonAboveTheFace) {
    for (int crownRow : {0, 30, 75}) {
        const cv::Mat rgb = greenPortrait(crownRow);
        const dlib::rectangle face(110, crownRow + 60, 190, crownRow + 140);
        const auto crown = HeadFrameStandIn::crownRow(rgb, face);
        ASSERT_TRUE(crown);
        EXPECT_NEAR(*crown, crownRow, 2) << crownRow;
    }
    cv::Mat noBackground(400, 300, CV_8UC3, cv::Scalar(200, 200, 200));
    EXPECT_FALSE(HeadFrameStandIn::crownRow(noBackground, {110, 90, 190, 170}));
}

TEST(HeadFrameStandInTest, WithoutLandmarksTheChinComesFromTheFaceBox) {
    const cv::Mat rgb = greenPortrait(30);
    const dlib::rectangle face(110, 90, 190, 170);
    const FrameCorners f = HeadFrameStandIn().predict(rgb, face);
    const double frameH = f.leftBottom.y() - f.leftTop.y();
    const double crown = f.leftTop.y() + 0.273 / 3.3 * frameH;
    EXPECT_NEAR(crown, 30, 2);
    EXPECT_NEAR(crown + 0.6406666667 * frameH, 170 + 0.06 * 80, 2);
}

TEST(MeshLandmarkerTest, FindsAnUprightFaceOnlyTheRightWayUp) {
    const std::filesystem::path portrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    const auto landmarker = MeshLandmarker::fromResources();
    if (!landmarker || !std::filesystem::exists(portrait)) GTEST_SKIP() << "model or portrait not installed";
    const cv::Mat rgb = bgrToRgb(cv::imread(portrait.string()));
    const dlib::rectangle box(179, 83, 266, 170);  // dlib's frontal box of this face
    const auto points = landmarker->find(rgb, box);
    ASSERT_TRUE(points);
    EXPECT_NEAR(points->chin.y(), 175, 4);  // hand-marked chin (tests/data/face/marks.csv)
    EXPECT_LT(points->leftEye.x(), points->rightEye.x());
    EXPECT_LT(points->eyeBox.bottom(), points->mouthBox.top());

    // The same face upside down (and sideways) in the same box: no face, so the feature order it would
    // give cannot confirm a wrong turn.
    for (int turn : {1, 2, 3}) {
        const cv::Mat turned = turnQuarter(rgb, turn);
        const dlib::rectangle turnedBox = turn == 2 ? dlib::rectangle(512 - 266, 512 - 170, 512 - 179, 512 - 83)
                                        : turn == 1 ? dlib::rectangle(512 - 170, 179, 512 - 83, 266)
                                                    : dlib::rectangle(83, 512 - 266, 170, 512 - 179);
        EXPECT_FALSE(landmarker->find(turned, turnedBox)) << turn;
    }
}


// How the face presence of constantMesh follows the crop's contrast c, the mean of its upper half less
// its lower half (on a picture bright above and dark below: 1 as given, −1 turned half round).
enum class Presence {
    contrast,      // 10 c: +10 as given, −10 turned
    root,          // 10 √c: NaN turned
    rootNegated,   // 10 √−c: NaN as given, +10 turned
};

// A face-mesh model of a 16 × 16 crop whose points are constants, and whose presence follows the crop
// as `presence` says, plus `presenceBias`.
std::shared_ptr<ml::TfliteModel> constantMesh(const std::vector<cv::Point3f>& points, float presenceBias,
                                              Presence presence = Presence::contrast) {
    using test::TinyTflite;
    namespace op = test::op;
    constexpr int kSide = 16;
    TinyTflite m;
    const int in = m.tensor("in", {1, kSide, kSide, 3});
    std::vector<float> halves(kSide * kSide * 3);
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = i < halves.size() / 2 ? 2.0f / halves.size() : -2.0f / halves.size();
    const int weighted = m.tensor("weighted", {1, kSide, kSide, 3});
    m.addOperator(op::Mul, {in, m.floatConstant("halves", {1, kSide, kSide, 3}, halves)}, {weighted});
    const int contrast = m.tensor("contrast", {1});
    m.addOperator(op::Mean, {weighted, m.intConstant("axes", {3}, {1, 2, 3})}, {contrast});
    int logitBeforeScale = contrast;
    if (presence != Presence::contrast) {
        const int signed_ = m.tensor("signed", {1});
        m.addOperator(op::Mul, {contrast, m.floatConstant("sign", {1}, {presence == Presence::root ? 1.0f : -1.0f})},
                      {signed_});
        logitBeforeScale = m.tensor("root", {1});
        m.addOperator(op::Sqrt, {signed_}, {logitBeforeScale});
    }
    const int scaled = m.tensor("scaled", {1});
    m.addOperator(op::Mul, {logitBeforeScale, m.floatConstant("ten", {1}, {10.0f})}, {scaled});
    const int logit = m.tensor("presence", {1});
    m.addOperator(op::Add, {scaled, m.floatConstant("bias", {1}, {presenceBias})}, {logit});
    const int none = m.tensor("none", {1});
    m.addOperator(op::Mul, {contrast, m.floatConstant("zero", {1}, {0.0f})}, {none});
    std::vector<float> values;
    for (const auto& p : points) values.insert(values.end(), {p.x, p.y, p.z});
    const int mesh = m.tensor("mesh", {1, kMeshPoints * 3});
    m.addOperator(op::Add, {none, m.floatConstant("points", {1, kMeshPoints * 3}, values)}, {mesh});
    m.setInputs({in});
    m.setOutputs({mesh, logit});
    return ml::TfliteModel::fromBytes(m.bytes(), "face_landmark.tflite");
}

struct MeshCase {
    const char* what;
    int point;           // the point that differs from the others, at the crop's centre (-1: none)
    cv::Point3f where;   // in pixels of the 16-pixel crop
    float presenceBias;
    Presence presence;
    const char* outcome;  // "face", or "refused" (ModelOutputRefused)
};

// What the mesh model answers is checked before any point is used: a presence that is no number passes
// every comparison with the threshold as false, and a point beyond the crop sizes the head pictures cut
// from it (a jaw 3000 pixels down took 2.4 GB).
TEST(MeshLandmarkerTest, AnAnswerThatCannotBeAFaceIsNoFace) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<MeshCase> cases = {
        {"ordinary points", -1, {}, 0, Presence::contrast, "face"},
        {"a point just inside the margin", 152, {8, 16 + 7.5f, 0}, 0, Presence::contrast, "face"},
        {"presence NaN either way", -1, {}, nan, Presence::contrast, "refused"},
        {"presence NaN as given", -1, {}, 0, Presence::rootNegated, "refused"},
        {"presence NaN turned half round", -1, {}, 0, Presence::root, "refused"},
        {"a point NaN", 33, {nan, 8, 0}, 0, Presence::contrast, "refused"},
        {"the chin 20 crop sides down", 152, {8, 16 * 20, 0}, 0, Presence::contrast, "refused"},
        {"a point beyond the margin", 152, {8, 16 + 8.5f, 0}, 0, Presence::contrast, "refused"},
        {"a depth that is infinite", 1, {8, 8, inf}, 0, Presence::contrast, "refused"},
        {"a depth beyond the crop's side", 1, {8, 8, -17}, 0, Presence::contrast, "refused"},
        {"a depth NaN", 1, {8, 8, nan}, 0, Presence::contrast, "refused"},
        // The answer is checked before its presence is read: a model that answers NaN says so even
        // where it is sure there is no face (presence 10 − 20).
        {"a point NaN at a low presence", 33, {nan, 8, 0}, -20, Presence::contrast, "refused"},
    };
    cv::Mat rgb(200, 200, CV_8UC3, cv::Scalar::all(0));
    rgb.rowRange(0, 100).setTo(cv::Scalar::all(255));
    const dlib::rectangle box(60, 60, 139, 139);
    for (const auto& c : cases) {
        std::vector<cv::Point3f> points(kMeshPoints, cv::Point3f(8, 8, 0));
        if (c.point >= 0) points[c.point] = c.where;
        const MeshLandmarker landmarker(constantMesh(points, c.presenceBias, c.presence));
        const std::string outcome = [&] {
            try {
                return landmarker.find(rgb, box) ? "face" : "none";
            } catch (const ModelOutputRefused&) {
                return "refused";
            }
        }();
        EXPECT_EQ(outcome, c.outcome) << c.what;
        // The scorers ask for the mesh alone: a refused answer is none, and the log says why, as it is
        // how a studio learns that its model found no face because its answers were refused.
        testing::internal::CaptureStdout();
        EXPECT_EQ(landmarker.mesh(rgb, box).has_value(), outcome == "face") << c.what;
        const std::string log = testing::internal::GetCapturedStdout();
        if (outcome == "refused")
            EXPECT_EQ(log.rfind("face_landmark.tflite output refused: ", 0), 0u) << c.what << ": " << log;
        else
            EXPECT_EQ(log, "") << c.what;
    }
}

// Landmarks whose chin lies further from the eyes than a face's can in the picture: the head pictures
// would be cut (3.1 × that distance) pixels square, twice. The frame is then placed as without
// landmarks, from the face box.
class MovedChinLandmarker final : public FaceLandmarker {
public:
    explicit MovedChinLandmarker(double chinY) : chinY_(chinY) {}
    std::optional<FacePoints> find(const cv::Mat&, const dlib::rectangle&) const override {
        FacePoints p;
        p.leftEye = {130, 120};
        p.rightEye = {170, 120};
        p.chin = {150, chinY_};
        for (int x = 110; x <= 190; x += 10) p.jawOutline.emplace_back(x, chinY_ - std::abs(x - 150) * 0.5);
        return p;
    }

private:
    double chinY_;
};

TEST(HeadFrameStandInTest, LandmarksWithAChinBeyondReachPlaceTheFrameFromTheFaceBox) {
    const cv::Mat rgb = greenPortrait(30);  // 300 × 400: a chin at most 200 pixels from the eyes
    const dlib::rectangle face(110, 90, 190, 170);
    const FrameCorners fromBox = HeadFrameStandIn().predict(rgb, face);
    for (double chinY : {3120.0, 321.0, std::numeric_limits<double>::quiet_NaN()}) {
        const FrameCorners f = HeadFrameStandIn(std::make_shared<MovedChinLandmarker>(chinY)).predict(rgb, face);
        EXPECT_EQ(f.leftTop, fromBox.leftTop) << chinY;
        EXPECT_EQ(f.rightBottom, fromBox.rightBottom) << chinY;
    }
    // A model whose answer cannot be a face: the frame is the face box's too.
    class Refusing final : public FaceLandmarker {
    public:
        std::optional<FacePoints> find(const cv::Mat&, const dlib::rectangle&) const override {
            throw ModelOutputRefused("face_landmark.tflite: the face presence is nan");
        }
    };
    const FrameCorners refused = HeadFrameStandIn(std::make_shared<Refusing>()).predict(rgb, face);
    EXPECT_EQ(refused.leftTop, fromBox.leftTop);
    EXPECT_EQ(refused.rightBottom, fromBox.rightBottom);
    // Within reach the landmarks place it; the reach is half the picture's longer side: a chin 180
    // pixels from the eyes is beyond half its width (150).
    for (double chinY : {190.0, 300.0}) {
        const FrameCorners near = HeadFrameStandIn(std::make_shared<MovedChinLandmarker>(chinY)).predict(rgb, face);
        EXPECT_NE(near.leftTop, fromBox.leftTop) << chinY;
    }
}

}  // namespace
}  // namespace kadrello::face
