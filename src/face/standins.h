#pragma once
// What serves when a model file of the face finding is absent from the resource folder.
#include "face/crown_chin.h"
#include "face/models.h"

#include <functional>
#include <memory>

namespace kadrello::face {

// Proportions of a correct head in the head frame, from the crop formulas of the default size table
// (zoom correction 1): crown (hair included) to chin is this share of the frame height...
inline constexpr double kHeadShareOfFrame = 0.6406666667;
// ...and the crown lies this share of the frame height below the frame's top edge.
inline constexpr double kCrownBelowFrameTop = 0.273 / 3.3;

// Head-frame corners from the crown and the chin. With a landmark model both are measured along the
// face's axis (crown_chin.h): the crown from a person confidence of the head alone when `confidence` is
// given, else from the green background of the segmented crop. Without landmarks the chin is estimated
// from the face box and the crown is the top of the person above it in the segmented crop. The frame
// is centred on the face and turned with the eye line. Landmarks whose chin lies further from the eyes
// than half the picture's larger side (a face fills the working crop to a fifth of it) are no face's:
// the frame then comes from the face box alone, and no picture is cut to their size; so it does when the
// landmark model's answer cannot be a face (ModelOutputRefused).
class HeadFrameStandIn final : public FramePredictor {
public:
    explicit HeadFrameStandIn(std::shared_ptr<const FaceLandmarker> landmarker = nullptr,
                              PersonConfidence confidence = nullptr);
    FrameCorners predict(const cv::Mat& rgb, const dlib::rectangle& box) const override;
    FrameCorners predict(const FrameView& view) const override;

    // The frame for a known crown row, chin point, face centre column and tilt (degrees, clockwise on
    // screen positive), in the frame-corner order.
    static FrameCorners frameFrom(double crownY, double chinY, double centreX, double tiltDeg);

    // The top row of the person above the face, when the image has a green background to tell it by.
    static std::optional<double> crownRow(const cv::Mat& rgb, const dlib::rectangle& box);

private:
    FrameCorners fromFaceBox(const cv::Mat& segmented, const dlib::rectangle& box, bool withLandmarks) const;
    std::optional<FrameCorners> alongFaceAxis(const FrameView& view) const;

    std::shared_ptr<const FaceLandmarker> landmarker_;
    PersonConfidence confidence_;
};

// Eye, mouth or nose boxes taken from the landmarks of the face that `detectors` find in the image (or
// of the face the caller already knows there), so that the feature-order check keeps its meaning
// without the trained feature detectors.
class LandmarkFeatureDetector final : public FeatureDetector {
public:
    enum class Feature { Eyes, Mouth, Nose };
    LandmarkFeatureDetector(Feature feature, std::shared_ptr<const FaceDetectorList> detectors,
                            std::shared_ptr<const FaceLandmarker> landmarker);
    std::vector<dlib::rectangle> detect(const cv::Mat& image) const override;
    std::vector<dlib::rectangle> detectSharing(const cv::Mat& image, SharedFindings& shared) const override;

private:
    std::shared_ptr<const FacePoints> facePoints(const cv::Mat& image, const std::optional<dlib::rectangle>& knownFace) const;

    Feature feature_;
    std::shared_ptr<const FaceDetectorList> detectors_;
    std::shared_ptr<const FaceLandmarker> landmarker_;
};

// The background replacement of the crop rendering (the shipped person segmenter).
class SegmenterBackground final : public BackgroundReplacer {
public:
    cv::Mat greenBackground(const cv::Mat& bgr) const override;
};

// Leaves the picture as it is: for tests, and where no segmenter is at hand.
class KeepBackground final : public BackgroundReplacer {
public:
    cv::Mat greenBackground(const cv::Mat& bgr) const override { return bgr.clone(); }
};

}  // namespace kadrello::face
