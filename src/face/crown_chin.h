#pragma once
// Crown and chin of a face measured along the face's own axis (perpendicular to the eye line), so that a
// rolled head is measured from crown to chin and not along the image's vertical:
// - the chin is the lowest point of the landmark model's jaw outline, moved down to the visible edge
//   of the chin where the outline stops above it;
// - the crown is the top of the person in a segmentation of an upright picture of the head alone (so
//   that the head fills the segmenter's input), moved to the edge between hair and background that the
//   picture's own colours show.
// Lengths are in pixels of the image the landmarks were found in.
#include "face/models.h"

#include <functional>
#include <optional>
#include <vector>

namespace kadrello::face {

// Person confidence per pixel (CV_32FC1, 0..1) for a BGR picture of the same size.
using PersonConfidence = std::function<cv::Mat(const cv::Mat& bgr)>;

// The face's axes in an image: `origin` between the eyes, `across` along the eye line (towards the
// image's right for an upright face) and `down` perpendicular to it towards the chin; unit vectors.
struct FaceAxis {
    cv::Point2d origin, across, down;

    cv::Point2d at(double s, double t) const { return origin + s * across + t * down; }
    double depth(const cv::Point2d& p) const { return (p - origin).dot(down); }
    double side(const cv::Point2d& p) const { return (p - origin).dot(across); }
};

FaceAxis faceAxisFrom(const FacePoints& points);

// The centre of the pupil in an eye opening (its contour, in pixels of `rgb`): the darkest disc of
// about the iris's size inside the opening, on the picture's own pixels. The landmark model's eye
// points follow the lids, so a half-closed or glancing eye moves them off the pupil, and on a small
// face a pixel of that is a degree of the eye line. The opening's centre when the opening is too small
// or shows no darker disc.
cv::Point2d pupilCentre(const cv::Mat& rgb, const std::vector<dlib::dpoint>& opening);

// The face's axes turned with the line through the pupils (a glance to the side moves both pupils alike
// and leaves the line's direction), with the origin between the landmark model's eye points, which
// stays on the face's midline whatever the gaze; the model's own axes where it gives no eye openings.
FaceAxis pupilAxis(const cv::Mat& rgb, const FacePoints& points);

// Depth below the eyes of the lowest point of the jaw outline.
double chinFromOutline(const FaceAxis& axis, const std::vector<dlib::dpoint>& outline);

// An upright picture of the head cut along the face's axes at the image's own scale: pixel (x, y) shows
// the point at side `left + x`, depth `top + y` of the axis.
struct HeadPicture {
    cv::Mat rgb;
    cv::Mat inside;  // 255 where the picture shows the image (CV_8UC1), 0 on fill beyond its edges
    FaceAxis axis;
    double left = 0, top = 0;
};

// The head picture for a face whose chin lies `eyeToChin` below the eyes: tall enough for high hair.
// `imageArea` is the part of `rgb` that shows the photograph (empty: all of it).
HeadPicture cutHeadPicture(const cv::Mat& rgb, const FaceAxis& axis, double eyeToChin, cv::Rect imageArea = {});

// Depth (negative: above the eyes) and side of the crown as the top of the person above the face in a
// person confidence of the head picture; nothing when the face itself is not taken for a person, or
// the confidence is not of the head picture's size. The photograph's edge counts as background, and
// so does a confidence that is no number; one beyond 0..1 counts as the nearer end.
struct CrownPoint {
    double depth = 0, side = 0;
};
std::optional<CrownPoint> crownFromConfidence(const cv::Mat& confidence, const HeadPicture& head, double eyeToChin);

// The crown moved to the edge between hair and background in the picture's colours, where there is
// one near the segmented crown; the segmented depth where hair and background look alike.
double refinedCrown(const HeadPicture& head, const CrownPoint& crown, double eyeToChin);

// The chin moved down to the visible lower edge of the chin where the outline lies above it.
double refinedChin(const HeadPicture& head, double chinDepth, double eyeToChin);

// The head frame for crown and chin depths on the axis, centred across on the eyes' midpoint, in the
// proportions of the default size table.
FrameCorners frameOnAxis(const FaceAxis& axis, double crownDepth, double chinDepth);

// Landmarks of a face that may be rolled: found once, and again on the picture turned upright about the
// face when the eye line is more than a few degrees off the horizontal, then carried back.
std::optional<FacePoints> uprightLandmarks(const FaceLandmarker& landmarker, const cv::Mat& rgb,
                                           const dlib::rectangle& box);

}  // namespace kadrello::face
