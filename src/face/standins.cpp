#include "face/standins.h"

#include "face/image_ops.h"
#include "face/model_output_checks.h"
#include "render/background.h"

#include <cmath>
#include <numbers>
#include <opencv2/imgproc.hpp>

namespace kadrello::face {
namespace {

// Where dlib's frontal face box puts the chin and the crown, in face-box heights below its bottom edge
// and above its top edge; measured on hand-marked portraits (tests/data/face/marks.csv).
constexpr double kChinBelowBox = 0.06;
constexpr double kCrownAboveBox = 0.5;

// Share of the background in the image below which there is no background mask to read.
constexpr double kMinGreenShare = 0.02;
// Share of person pixels in the band above the face below which a row lies above the crown.
constexpr double kPersonRowShare = 0.25;
// Half-width of that band, in face-box widths.
constexpr double kBandHalfWidth = 0.2;
// The longest eye-to-chin distance a face can have in a picture, in the picture's larger sides: the
// working crop is some five face heights tall, a face that fills a whole photograph is less than half
// its height from eyes to chin. The head pictures are cut (3.1 × eye-to-chin) pixels square from it,
// so this bounds them by the picture.
constexpr double kMaxEyeToChinOfPicture = 0.5;

cv::Mat greenMask(const cv::Mat& rgb) {
    cv::Mat mask;
    cv::inRange(rgb, cv::Scalar(0, 255, 0), cv::Scalar(0, 255, 0), mask);
    return mask;
}

// Person confidence read off a picture whose background is pure green: 1 on the person, 0 elsewhere.
cv::Mat personOfGreen(const cv::Mat& rgb) {
    cv::Mat person, confidence;
    cv::bitwise_not(greenMask(rgb), person);
    person.convertTo(confidence, CV_32F, 1.0 / 255.0);
    return confidence;
}

double length(const dlib::dpoint& v) { return std::hypot(v.x(), v.y()); }

dlib::point turned(double x, double y, double cx, double cy, double cosT, double sinT) {
    const double dx = x - cx, dy = y - cy;
    return {std::lround(cx + dx * cosT - dy * sinT), std::lround(cy + dx * sinT + dy * cosT)};
}

// Whether a chin `eyeToChin` pixels from the eyes can be a face's in `picture` (kMaxEyeToChinOfPicture);
// a landmark model's answer beyond it is no face, and says so in the log.
bool chinWithinReach(double eyeToChin, const cv::Mat& picture) {
    const double reach = kMaxEyeToChinOfPicture * std::max(picture.cols, picture.rows);
    if (eyeToChin <= reach) return true;
    logRefusedOutput("face landmark model", "the chin lies " + std::to_string(eyeToChin) + " pixels from the eyes, more than " +
                                                std::to_string(reach) + " in a picture of " + std::to_string(picture.cols) +
                                                " x " + std::to_string(picture.rows) + "; the frame is placed from the face box");
    return false;
}

dlib::rectangle boxAround(const dlib::drectangle& box) {
    return {std::lround(box.left()), std::lround(box.top()), std::lround(box.right()), std::lround(box.bottom())};
}

}  // namespace

HeadFrameStandIn::HeadFrameStandIn(std::shared_ptr<const FaceLandmarker> landmarker, PersonConfidence confidence)
    : landmarker_(std::move(landmarker)), confidence_(std::move(confidence)) {}

FrameCorners HeadFrameStandIn::frameFrom(double crownY, double chinY, double centreX, double tiltDeg) {
    const double frameH = (chinY - crownY) / kHeadShareOfFrame;
    const double frameW = frameH * 3.0 / 4.0;
    const double top = crownY - kCrownBelowFrameTop * frameH;
    const double cy = top + frameH / 2.0;
    const double t = tiltDeg * std::numbers::pi / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    const double l = centreX - frameW / 2.0, r = centreX + frameW / 2.0, b = top + frameH;
    return {turned(l, top, centreX, cy, c, s), turned(r, top, centreX, cy, c, s), turned(r, b, centreX, cy, c, s),
            turned(l, b, centreX, cy, c, s)};
}

std::optional<double> HeadFrameStandIn::crownRow(const cv::Mat& rgb, const dlib::rectangle& box) {
    const cv::Mat background = greenMask(rgb);
    if (cv::countNonZero(background) < kMinGreenShare * rgb.total()) return std::nullopt;
    const double cx = (box.left() + box.right()) / 2.0;
    const double half = kBandHalfWidth * (box.right() - box.left());
    const int left = std::clamp(static_cast<int>(cx - half), 0, rgb.cols - 1);
    const int right = std::clamp(static_cast<int>(cx + half), left + 1, rgb.cols);
    const int start = std::clamp(static_cast<int>((box.top() + box.bottom()) / 2), 0, rgb.rows - 1);
    const double bandWidth = right - left;
    for (int y = start; y >= 0; --y) {
        const double person = bandWidth - cv::countNonZero(background(cv::Range(y, y + 1), cv::Range(left, right)));
        if (person / bandWidth < kPersonRowShare) return y + 1.0;
    }
    return 0.0;
}

FrameCorners HeadFrameStandIn::predict(const cv::Mat& rgb, const dlib::rectangle& box) const {
    return predict(FrameView{rgb, cv::Mat(), box, cv::Rect()});
}

FrameCorners HeadFrameStandIn::predict(const FrameView& view) const {
    try {
        if (auto corners = alongFaceAxis(view)) return *corners;
        return fromFaceBox(view.segmented, view.box, true);
    } catch (const ModelOutputRefused& e) {
        logRefusedOutput("face landmark model", std::string(e.what()) + "; the frame is placed from the face box");
        return fromFaceBox(view.segmented, view.box, false);
    }
}

std::optional<FrameCorners> HeadFrameStandIn::alongFaceAxis(const FrameView& view) const {
    if (!landmarker_) return std::nullopt;
    const cv::Mat& picture = view.original.empty() ? view.segmented : view.original;
    const auto points = uprightLandmarks(*landmarker_, picture, view.box);
    if (!points || points->jawOutline.empty()) return std::nullopt;
    const FaceAxis axis = pupilAxis(picture, *points);
    const double eyeToChin = chinFromOutline(axis, points->jawOutline);
    if (!(eyeToChin > 0) || !chinWithinReach(eyeToChin, picture)) return std::nullopt;
    const HeadPicture head = cutHeadPicture(picture, axis, eyeToChin, view.imageArea);
    const cv::Mat confidence = confidence_ ? confidence_(rgbToBgr(head.rgb))
                                           : personOfGreen(cutHeadPicture(view.segmented, axis, eyeToChin).rgb);
    const auto crown = crownFromConfidence(confidence, head, eyeToChin);
    if (!crown) return std::nullopt;
    const double crownDepth = refinedCrown(head, *crown, eyeToChin);
    const double chinDepth = refinedChin(head, eyeToChin, eyeToChin);
    return frameOnAxis(axis, crownDepth, chinDepth);
}

FrameCorners HeadFrameStandIn::fromFaceBox(const cv::Mat& segmented, const dlib::rectangle& box,
                                           bool withLandmarks) const {
    const double boxH = box.bottom() - box.top();
    double centreX = (box.left() + box.right()) / 2.0;
    double chinY = box.bottom() + kChinBelowBox * boxH;
    double tilt = 0.0;
    if (landmarker_ && withLandmarks) {
        const auto points = landmarker_->find(segmented, box);
        const dlib::dpoint eyes = points ? (points->leftEye + points->rightEye) / 2.0 : dlib::dpoint();
        if (points && chinWithinReach(length(points->chin - eyes), segmented)) {
            chinY = points->chin.y();
            const dlib::dpoint eyeLine = points->rightEye - points->leftEye;
            tilt = std::atan2(eyeLine.y(), eyeLine.x()) * 180.0 / std::numbers::pi;
            centreX = (points->leftEye.x() + points->rightEye.x()) / 2.0;
        }
    }
    const double crownY = crownRow(segmented, box).value_or(box.top() - kCrownAboveBox * boxH);
    return frameFrom(crownY, chinY, centreX, tilt);
}

LandmarkFeatureDetector::LandmarkFeatureDetector(Feature feature, std::shared_ptr<const FaceDetectorList> detectors,
                                                 std::shared_ptr<const FaceLandmarker> landmarker)
    : feature_(feature), detectors_(std::move(detectors)), landmarker_(std::move(landmarker)) {}

std::shared_ptr<const FacePoints> LandmarkFeatureDetector::facePoints(const cv::Mat& image,
                                                                     const std::optional<dlib::rectangle>& knownFace) const {
    dlib::rectangle face;
    if (knownFace) {
        face = *knownFace;
    } else {
        const auto faces = detectors_->run(image);
        if (faces.empty()) return nullptr;
        face = faces.front().rect;
    }
    auto points = landmarker_->find(image, face);
    if (!points) return nullptr;
    return std::make_shared<const FacePoints>(*points);
}

std::vector<dlib::rectangle> LandmarkFeatureDetector::detect(const cv::Mat& image) const {
    SharedFindings own;
    return detectSharing(image, own);
}

std::vector<dlib::rectangle> LandmarkFeatureDetector::detectSharing(const cv::Mat& image, SharedFindings& shared) const {
    if (!shared.searched || shared.detectors != detectors_.get() || shared.landmarker != landmarker_.get())
        shared = {shared.knownFace, detectors_.get(), landmarker_.get(), true, facePoints(image, shared.knownFace)};
    const FacePoints* points = shared.points.get();
    if (!points) return {};
    switch (feature_) {
        case Feature::Eyes: return {boxAround(points->eyeBox)};
        case Feature::Mouth: return {boxAround(points->mouthBox)};
        case Feature::Nose: return {boxAround(points->noseBox)};
    }
    return {};
}

cv::Mat SegmenterBackground::greenBackground(const cv::Mat& bgr) const { return render::mediaPipeSeg(bgr); }

}  // namespace kadrello::face
