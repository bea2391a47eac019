#pragma once
// The models the face finding calls, behind small interfaces: the dlib models loaded from the resource
// folder by their file names, the stand-ins that serve when a file is absent, and fakes in tests.
// Every interface here is safe to call from several threads at once.
#include "face/face_types.h"

#include <opencv2/core.hpp>

#include <vector>

namespace kadrello::face {

// dlib's evaluation of a list of face detectors on one image (no upsampling, threshold adjustment 0),
// in the order the detectors return their boxes.
class FaceDetectorList {
public:
    virtual ~FaceDetectorList() = default;
    virtual std::vector<Detection> run(const cv::Mat& image) const = 0;
};

struct FacePoints;

// What the feature detectors learnt about one image that the others may reuse: the stand-ins of the
// three detectors find their boxes in the same face detection and landmark run. The caller makes one
// per image and hands it to every detector it runs on that image.
struct SharedFindings {
    // The face the caller has already found, in this image's pixels (the detectors' first box on the
    // larger image this one was cut from). A stand-in takes it instead of detecting the face again: on
    // a cut-out the detection gives back the same box, at the price of a second scan of nearly as many
    // pixels.
    std::optional<dlib::rectangle> knownFace;
    const void* detectors = nullptr;   // the face detection and the landmark model the points come from
    const void* landmarker = nullptr;
    bool searched = false;
    std::shared_ptr<const FacePoints> points;  // null: no face, or the model was not sure of it
};

// An eye, mouth or nose detector: boxes in the pixels of the image it is given.
class FeatureDetector {
public:
    virtual ~FeatureDetector() = default;
    virtual std::vector<dlib::rectangle> detect(const cv::Mat& image) const = 0;
    // The same boxes, reusing what another detector found in the same image.
    virtual std::vector<dlib::rectangle> detectSharing(const cv::Mat& image, SharedFindings&) const {
        return detect(image);
    }
};

// One brightness variant of the working crop as the frame predictor sees it: with its background pure
// green (what a trained predictor expects), as it was before (RGB; empty where not at hand), and the face
// box in both.
struct FrameView {
    cv::Mat segmented;
    cv::Mat original;
    dlib::rectangle box;
    cv::Rect imageArea;  // the crop's pixels that show the image, not the fill beyond its edges; empty: all
};

// Places the four head-frame corners from an image (RGB, background green) and a face box in it.
class FramePredictor {
public:
    virtual ~FramePredictor() = default;
    virtual FrameCorners predict(const cv::Mat& rgb, const dlib::rectangle& box) const = 0;
    // The corners for one variant; a predictor that reads only the green-background crop keeps this.
    virtual FrameCorners predict(const FrameView& view) const { return predict(view.segmented, view.box); }
};

// The background replacement the face finding relies on: BGR in, BGR of the same size out, with every
// background pixel pure green (0, 255, 0).
class BackgroundReplacer {
public:
    virtual ~BackgroundReplacer() = default;
    virtual cv::Mat greenBackground(const cv::Mat& bgr) const = 0;
};

// Facial points of one face found by a landmark model, in the pixels of the image it was given.
// `leftEye` is the eye on the image's left (the subject's right eye).
struct FacePoints {
    dlib::dpoint leftEye, rightEye, nose, mouth, chin;
    dlib::drectangle eyeBox, noseBox, mouthBox;
    // The lower face outline from ear to ear along the jaw (empty when the model gives no outline).
    std::vector<dlib::dpoint> jawOutline;
    // The contours of the eye openings, the image's left eye first (empty when the model gives none).
    std::vector<dlib::dpoint> leftEyeOpening, rightEyeOpening;
};

class FaceLandmarker {
public:
    virtual ~FaceLandmarker() = default;
    // The points of the face in `box`, or nothing when the model is not sure there is a face. Throws
    // ModelOutputRefused (face/model_output_checks.h) when the model's answer cannot be a face.
    virtual std::optional<FacePoints> find(const cv::Mat& rgb, const dlib::rectangle& box) const = 0;
};

}  // namespace kadrello::face
