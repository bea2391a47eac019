// The stand-ins that serve when the makers' model files are absent: the head frame from crown and chin,
// the crown from the background-replaced picture, and the face-mesh landmarks.
#include "face/head_frame.h"
#include "face/image_ops.h"
#include "face/mesh_landmarks.h"
#include "face/standins.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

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

}  // namespace
}  // namespace kadrello::face
