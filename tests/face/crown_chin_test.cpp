// Crown and chin along the face's axis: the frame built on the axis, the crown from a person
// confidence, the edges found in the picture's colours, and the head-frame stand-in on a drawn head
// rolled up to 30 degrees.
#include "face/crown_chin.h"
#include "face/head_frame.h"
#include "face/standins.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <numbers>

namespace kadrello::face {
namespace {

constexpr double kRad = std::numbers::pi / 180.0;

FaceAxis rolledAxis(cv::Point2d origin, double rollDeg) {
    const double t = rollDeg * kRad;
    return {origin, {std::cos(t), std::sin(t)}, {-std::sin(t), std::cos(t)}};
}

TEST(FrameOnAxisTest, FrameTurnsWithTheAxisAndHoldsTheHeadInTheTableProportions) {
    for (double roll : {-30.0, -12.0, 0.0, 7.5, 30.0}) {
        SCOPED_TRACE(roll);
        const FaceAxis axis = rolledAxis({400, 500}, roll);
        const double crown = -150, chin = 170;  // head 320: a frame of 499.5
        const CuttingInfo info = placementFromCorners(frameOnAxis(axis, crown, chin));
        EXPECT_NEAR(info.deg, -roll, 0.3);  // clockwise on screen is negative
        const double frameH = 800.0 / info.zoom;
        EXPECT_NEAR(frameH, 320 / kHeadShareOfFrame, 2);
        // The frame's centre lies on the axis, where the crown sits its share below the top edge.
        const cv::Point2d centre(info.centerX, info.centerY);
        EXPECT_NEAR(axis.side(centre), 0, 1);
        EXPECT_NEAR(axis.depth(centre) - frameH / 2 + kCrownBelowFrameTop * frameH, crown, 1.5);
    }
}

// A head picture of an upright axis at the origin: pixel (x, y) is side x - 100, depth y - 200.
HeadPicture headPicture(const cv::Mat& rgb) {
    HeadPicture head;
    head.rgb = rgb;
    head.inside = cv::Mat(rgb.size(), CV_8UC1, cv::Scalar(255));
    head.axis = rolledAxis({0, 0}, 0);
    head.left = -100;
    head.top = -200;
    return head;
}

cv::Mat personDisc(int topRow) {
    cv::Mat confidence(320, 200, CV_32F, cv::Scalar(0));
    cv::ellipse(confidence, cv::Point(100, topRow + 110), cv::Size(70, 110), 0, 0, 360, cv::Scalar(1), cv::FILLED);
    cv::rectangle(confidence, cv::Rect(20, topRow + 190, 160, 200), cv::Scalar(1), cv::FILLED);
    return confidence;
}

TEST(CrownFromConfidenceTest, CrownIsTheTopOfTheHeadsOwnOutline) {
    const double eyeToChin = 100;
    const HeadPicture head = headPicture(cv::Mat(320, 200, CV_8UC3, cv::Scalar(200, 200, 200)));
    // A plain head: the top of the disc, in the middle.
    const auto plain = crownFromConfidence(personDisc(60), head, eyeToChin);
    ASSERT_TRUE(plain);
    EXPECT_NEAR(plain->depth, 60 - 200, 1);
    EXPECT_NEAR(plain->side, 0, 10);

    // Something taken for the person touches the head's side and rises above it: the search along the
    // outline stops at the jump, so the crown stays on the head.
    cv::Mat touched = personDisc(60);
    cv::rectangle(touched, cv::Rect(130, 0, 60, 150), cv::Scalar(1), cv::FILLED);
    const auto withNeighbour = crownFromConfidence(touched, head, eyeToChin);
    ASSERT_TRUE(withNeighbour);
    EXPECT_NEAR(withNeighbour->depth, 60 - 200, 1);

    // Something rising from the head's side more steeply than a head's top (60 degrees), without a jump
    // between neighbouring columns: the crown stays on the head as well.
    cv::Mat ramp = personDisc(60);
    const std::vector<cv::Point> slope{{115, 100}, {190, 100 - 130}, {190, 200}, {115, 200}};
    cv::fillConvexPoly(ramp, slope, cv::Scalar(1));
    const auto withRamp = crownFromConfidence(ramp, head, eyeToChin);
    ASSERT_TRUE(withRamp);
    EXPECT_NEAR(withRamp->depth, 60 - 200, 1);

    // The photograph ends above the eyes inside the head: its edge counts as background.
    HeadPicture cut = head;
    cut.inside.rowRange(0, 90).setTo(0);
    const auto atEdge = crownFromConfidence(personDisc(60), cut, eyeToChin);
    ASSERT_TRUE(atEdge);
    EXPECT_NEAR(atEdge->depth, 90 - 200, 1);

    // The face itself is not taken for a person: no crown.
    EXPECT_FALSE(crownFromConfidence(cv::Mat(320, 200, CV_32F, cv::Scalar(0)), head, eyeToChin));
}

// A person segmenter's confidence may hold anything: NaN passes every comparison with the threshold as
// false and so was taken for the person up to the picture's top; −∞ made the interpolated edge NaN.
TEST(CrownFromConfidenceTest, AConfidenceThatIsNoNumberIsBackground) {
    const double eyeToChin = 100;
    const HeadPicture head = headPicture(cv::Mat(320, 200, CV_8UC3, cv::Scalar(200, 200, 200)));
    const auto withBackground = [](float value) {
        cv::Mat confidence = personDisc(60);
        confidence.setTo(value, confidence == 0);
        return confidence;
    };
    const struct {
        const char* what;
        cv::Mat confidence;
        std::optional<double> depth;
    } cases[] = {
        {"background NaN", withBackground(std::numeric_limits<float>::quiet_NaN()), 60 - 200},
        {"background -inf", withBackground(-std::numeric_limits<float>::infinity()), 60 - 200},
        {"background beyond 0..1", withBackground(-5.0f), 60 - 200},
        {"everything NaN", cv::Mat(320, 200, CV_32F, cv::Scalar(std::numeric_limits<float>::quiet_NaN())), std::nullopt},
        {"a picture of another size", personDisc(60)(cv::Rect(0, 0, 200, 300)).clone(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto crown = crownFromConfidence(c.confidence, head, eyeToChin);
        ASSERT_EQ(crown.has_value(), c.depth.has_value()) << c.what;
        if (crown) EXPECT_NEAR(crown->depth, *c.depth, 1) << c.what;
    }
}

TEST(RefinedEdgesTest, CrownMovesToTheHairEdgeOnlyWhereHairAndBackgroundDiffer) {
    const double eyeToChin = 100;
    struct Case {
        cv::Scalar background, hair;
        double expectedDepth;  // the edge, or the segmented crown where there is none to see
    };
    const CrownPoint segmented{-146, 0};
    for (const Case& c : {Case{{225, 225, 230}, {60, 40, 30}, -140}, Case{{40, 30, 30}, {45, 32, 30}, -146}}) {
        cv::Mat rgb(320, 200, CV_8UC3, c.background);
        rgb.rowRange(60, 320).setTo(c.hair);  // hair from depth -140 down
        EXPECT_NEAR(refinedCrown(headPicture(rgb), segmented, eyeToChin), c.expectedDepth, 0.5);
    }
}

// Rows [from, to) of `rgb` blend linearly from colour `a` to colour `b`.
void blendRows(cv::Mat& rgb, int from, int to, cv::Scalar a, cv::Scalar b) {
    for (int row = from; row < to; ++row) {
        const double t = (row - from + 0.5) / (to - from);
        rgb.row(row).setTo(a * (1 - t) + b * t);
    }
}

TEST(RefinedEdgesTest, CrownWindowFollowsTheEdgeItFinds) {
    const double eyeToChin = 100;  // a window of 10 rows either side of the estimate
    const cv::Scalar background(30, 30, 35), hair(210, 180, 120);
    const cv::Scalar wall(70, 60, 55), scalpDark(100, 75, 65), scalpLit(235, 200, 175);
    struct Case {
        const char* what;
        cv::Mat rgb;
        int firstShownRow;  // rows above are beyond the photograph's edge
        double segmented, expected;
    };
    // Wispy fair hair on a dark background, a transition of 16 rows around depth -140; the segmented
    // crown lies 6 rows above its middle, so a window around it holds only the transition's upper part.
    cv::Mat wispy(320, 200, CV_8UC3, background);
    wispy.rowRange(68, 320).setTo(hair);
    blendRows(wispy, 52, 68, background, hair);
    // A bald head whose top nearly touches the photograph's edge (4 rows of a dark wall above it), its
    // scalp in shadow at the top and brightening over 20 rows below it, far more than it stands out from
    // the dark wall: the window must not slide down along the shading.
    cv::Mat bald(320, 200, CV_8UC3, scalpLit);
    bald.rowRange(0, 60).setTo(wall);
    blendRows(bald, 60, 80, scalpDark, scalpLit);
    for (const Case& c : {Case{"wispy hair", wispy, 0, -146, -140}, Case{"photograph's edge", bald, 56, -140, -140}}) {
        SCOPED_TRACE(c.what);
        HeadPicture head = headPicture(c.rgb);
        head.inside.rowRange(0, c.firstShownRow).setTo(0);
        EXPECT_NEAR(refinedCrown(head, CrownPoint{c.segmented, 0}, eyeToChin), c.expected, 1.0);
    }
}

TEST(RefinedEdgesTest, ChinMovesDownToTheFirstEdgeBelowTheOutline) {
    const double eyeToChin = 100;
    const cv::Scalar skin(220, 170, 140), shadow(150, 105, 85), collar(15, 15, 20);
    // Skin down to depth 108, the shadow under the chin, a dark collar at 116: the chin is the first
    // edge, not the strongest one.
    cv::Mat rgb(340, 200, CV_8UC3, skin);
    rgb.rowRange(308, 340).setTo(shadow);
    rgb.rowRange(316, 340).setTo(collar);
    EXPECT_NEAR(refinedChin(headPicture(rgb), 102, eyeToChin), 108, 0.5);
    // The outline already lies on the edge or below it, or there is no edge: the outline's chin stays.
    EXPECT_NEAR(refinedChin(headPicture(rgb), 110, eyeToChin), 110, 0.5);
    EXPECT_NEAR(refinedChin(headPicture(cv::Mat(340, 200, CV_8UC3, skin)), 102, eyeToChin), 102, 0.5);
}

// An eye drawn into `rgb`: the opening (an almond of 16 contour points, the landmark model's kind),
// white inside, an iris with a darker pupil centred at `iris`, and with `lashes` a dark band across the
// upper lid, as thick as lashes and lid shadow run together on a blurred eye. Returns the contour.
std::vector<dlib::dpoint> drawEye(cv::Mat& rgb, cv::Point2d centre, double width, cv::Point2d iris, bool lashes) {
    std::vector<dlib::dpoint> contour;
    std::vector<cv::Point> polygon;
    for (int i = 0; i < 16; ++i) {  // from the left corner over the upper lid to the right corner and back
        const double t = i * std::numbers::pi / 8;
        const double lid = i < 8 ? 0.3 : 0.22;  // the upper lid arches higher than the lower one
        const cv::Point2d p = centre + cv::Point2d(-0.5 * width * std::cos(t), -lid * width * std::sin(t));
        contour.emplace_back(p.x, p.y);
        polygon.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    }
    cv::Mat opening(rgb.size(), CV_8UC1, cv::Scalar(0));
    cv::fillPoly(opening, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255));
    cv::Mat inside(rgb.size(), CV_8UC3, cv::Scalar(235, 235, 230));
    cv::circle(inside, iris, static_cast<int>(std::lround(0.2 * width)), cv::Scalar(90, 60, 40), cv::FILLED);
    cv::circle(inside, iris, static_cast<int>(std::lround(0.08 * width)), cv::Scalar(20, 15, 15), cv::FILLED);
    inside.copyTo(rgb, opening);
    if (lashes) {
        const std::vector<cv::Point> upper(polygon.begin(), polygon.begin() + 9);
        cv::polylines(rgb, upper, false, cv::Scalar(10, 10, 10), std::max(1, static_cast<int>(width / 6)));
    }
    return contour;
}

const cv::Scalar kSkin(225, 180, 150);

TEST(PupilTest, PupilIsTheIrisCentreWhereverTheEyeLooksAndNotTheLashes) {
    struct Case {
        double width;
        cv::Point2d irisOffset;  // in eye widths from the opening's centre
        bool lashes;
    };
    const cv::Point2d centre(100, 100);
    for (const Case& c : {Case{60, {0, 0}, true}, Case{60, {-0.2, 0.05}, true}, Case{60, {0.22, -0.04}, false},
                          Case{40, {0.1, 0.0}, false}, Case{16, {0.15, 0.0}, false}, Case{24, {-0.1, -0.05}, false}}) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " offset " << c.irisOffset);
        cv::Mat rgb(200, 200, CV_8UC3, kSkin);
        const cv::Point2d iris = centre + c.irisOffset * c.width;
        const auto opening = drawEye(rgb, centre, c.width, iris, c.lashes);
        const cv::Point2d found = pupilCentre(rgb, opening);
        EXPECT_NEAR(found.x, iris.x, std::max(0.6, 0.05 * c.width));
        EXPECT_NEAR(found.y, iris.y, std::max(0.6, 0.05 * c.width));
    }
}

TEST(PupilTest, OpeningWithoutADarkerDiscGivesItsCentre) {
    cv::Mat rgb(200, 200, CV_8UC3, kSkin);
    const auto opening = drawEye(rgb, {100, 100}, 40, {100, 100}, false);
    rgb.setTo(kSkin);  // a closed eye: skin all over
    cv::Point2d mean(0, 0);
    for (const auto& p : opening) mean += cv::Point2d(p.x(), p.y());
    mean *= 1.0 / opening.size();
    const cv::Point2d found = pupilCentre(rgb, opening);
    EXPECT_NEAR(found.x, mean.x, 1e-9);
    EXPECT_NEAR(found.y, mean.y, 1e-9);
}

TEST(PupilTest, AxisTurnsWithThePupilsAndKeepsTheModelsEyeMidpoint) {
    // Pupils level, the right eye's opening drawn 4 pixels lower (the eye looking up under its lid): the
    // model's eye points, the openings' centres, tilt the line; the pupils do not.
    cv::Mat rgb(200, 300, CV_8UC3, kSkin);
    FacePoints points;
    points.leftEyeOpening = drawEye(rgb, {100, 100}, 40, {100, 100}, false);
    points.rightEyeOpening = drawEye(rgb, {200, 104}, 40, {200, 100}, false);
    points.leftEye = {100, 100};
    points.rightEye = {200, 104};
    const FaceAxis model = faceAxisFrom(points);
    const FaceAxis axis = pupilAxis(rgb, points);
    EXPECT_GT(std::abs(model.across.y), 0.03);  // about 2.3 degrees
    EXPECT_NEAR(axis.across.y, 0, 0.01);
    EXPECT_NEAR(axis.origin.x, model.origin.x, 1e-9);
    EXPECT_NEAR(axis.origin.y, model.origin.y, 1e-9);
    EXPECT_NEAR(axis.down.dot(axis.across), 0, 1e-12);
}

// A drawn head on a plain background: hair, face, shadowed neck, two coloured eye dots. Upright, the
// eyes are level at y 360, the crown at y 250 and the chin at y 464; `rollDeg` turns the picture about
// the eyes' midpoint (clockwise on screen for positive angles).
struct DrawnHead {
    cv::Mat rgb;
    cv::Point2d crown, chin, leftEye, rightEye;
};

DrawnHead drawnHead(double rollDeg) {
    const cv::Scalar background(205, 215, 228), hair(70, 45, 30), skin(225, 175, 145), neck(160, 115, 95);
    cv::Mat upright(800, 600, CV_8UC3, background);
    cv::rectangle(upright, cv::Rect(130, 560, 340, 240), cv::Scalar(40, 60, 120), cv::FILLED);  // shoulders
    cv::rectangle(upright, cv::Rect(255, 430, 90, 140), neck, cv::FILLED);
    cv::ellipse(upright, cv::Point(300, 350), cv::Size(82, 100), 0, 0, 360, hair, cv::FILLED);
    cv::ellipse(upright, cv::Point(300, 370), cv::Size(72, 94), 0, 0, 360, skin, cv::FILLED);
    cv::circle(upright, cv::Point(260, 360), 6, cv::Scalar(255, 0, 0), cv::FILLED);
    cv::circle(upright, cv::Point(340, 360), 6, cv::Scalar(0, 0, 255), cv::FILLED);
    const cv::Point2f centre(300, 360);
    const cv::Mat turn = cv::getRotationMatrix2D(centre, -rollDeg, 1.0);
    DrawnHead head;
    cv::warpAffine(upright, head.rgb, turn, upright.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const cv::Matx23d m(turn);
    const auto moved = [&](cv::Point2d p) {
        return cv::Point2d(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2));
    };
    head.crown = moved({300, 250});
    head.chin = moved({300, 464});
    head.leftEye = moved({260, 360});
    head.rightEye = moved({340, 360});
    return head;
}

// Finds the two eye dots by colour and gives a jaw outline that, like the face mesh's, stops a little
// above the visible chin. It sees only the picture, so a turned picture gives turned points.
class DotLandmarker final : public FaceLandmarker {
public:
    std::optional<FacePoints> find(const cv::Mat& rgb, const dlib::rectangle&) const override {
        ++calls;
        const auto centroid = [&](cv::Scalar low, cv::Scalar high) {
            cv::Mat mask;
            cv::inRange(rgb, low, high, mask);
            const cv::Moments mo = cv::moments(mask, true);
            return mo.m00 > 0 ? std::optional(cv::Point2d(mo.m10 / mo.m00, mo.m01 / mo.m00)) : std::nullopt;
        };
        const auto left = centroid({180, 0, 0}, {255, 90, 90}), right = centroid({0, 0, 180}, {90, 90, 255});
        if (!left || !right) return std::nullopt;
        FacePoints p;
        p.leftEye = {left->x, left->y};
        p.rightEye = {right->x, right->y};
        const cv::Point2d across = (*right - *left) * (1.0 / cv::norm(*right - *left));
        const cv::Point2d down(-across.y, across.x), mid = (*left + *right) * 0.5;
        const double eyeDistance = cv::norm(*right - *left);
        for (int deg = 0; deg <= 180; deg += 10) {  // lowest point 1.2 eye distances below the eyes
            const double t = deg * kRad;
            const cv::Point2d q = mid + across * (0.85 * eyeDistance * std::cos(t)) +
                                  down * (0.3 * eyeDistance + 0.9 * eyeDistance * std::sin(t));
            p.jawOutline.emplace_back(q.x, q.y);
        }
        return p;
    }
    mutable int calls = 0;
};

// Person confidence of the drawn head: everything that is not the plain background.
cv::Mat notBackground(const cv::Mat& bgr) {
    cv::Mat background, confidence;
    cv::inRange(bgr, cv::Scalar(218, 205, 195), cv::Scalar(238, 225, 215), background);
    cv::bitwise_not(background, background);
    background.convertTo(confidence, CV_32F, 1.0 / 255.0);
    return confidence;
}

TEST(HeadFrameStandInAxisTest, FrameFollowsRolledHeadsAndHoldsCrownAndChinWhereTheRuleSays) {
    for (double roll : {-30.0, -16.0, 0.0, 12.0, 28.0}) {
        SCOPED_TRACE(roll);
        const DrawnHead head = drawnHead(roll);
        const auto landmarker = std::make_shared<DotLandmarker>();
        const HeadFrameStandIn standIn(landmarker, notBackground);
        const FrameView view{head.rgb, head.rgb, dlib::rectangle(228, 290, 372, 450), cv::Rect()};
        const CuttingInfo info = placementFromCorners(standIn.predict(view));

        const cv::Point2d eyeLine = head.rightEye - head.leftEye;
        EXPECT_NEAR(-info.deg, std::atan2(eyeLine.y, eyeLine.x) / kRad, 1.0);
        // Turned heads are measured on a picture turned upright: a second look at the face.
        EXPECT_EQ(landmarker->calls, std::abs(roll) < 6 ? 1 : 2);

        const double frameH = 800.0 / info.zoom;
        const cv::Point2d centre(info.centerX, info.centerY);
        const FaceAxis frameAxis = rolledAxis(centre, -info.deg);
        const double top = -frameH / 2;
        EXPECT_NEAR(frameAxis.depth(head.crown), top + kCrownBelowFrameTop * frameH, 0.015 * frameH);
        EXPECT_NEAR(frameAxis.depth(head.chin), top + (kCrownBelowFrameTop + kHeadShareOfFrame) * frameH,
                    0.015 * frameH);
    }
}

}  // namespace
}  // namespace kadrello::face
