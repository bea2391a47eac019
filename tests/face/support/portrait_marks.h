#pragma once
// Real portraits with hand-marked crown, chin and eyes (tests/data/face/marks.csv), and where a head-frame
// placement puts them on a passport print of 35 × 45 mm (head 34 mm, crown 4 mm below the top edge):
// shared by the placement test and the placement benchmark.
#include "face/face_finder.h"
#include "face/face_types.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kadrello::face::test {

struct PortraitMarks {
    std::filesystem::path file;
    // In pixels of the photograph as stored.
    cv::Point2d crown, chin, leftEye, rightEye;
    std::optional<double> tolerance;  // in head heights, for the quarter-turn test
    std::optional<cv::Rect> crop;     // the one person of a group photograph
    double roll = 0;                  // degrees, counter-clockwise on screen, turned after the crop
    double scale = 1;                 // enlargement after the turn, for faces smaller than the finder finds
    std::string look;                 // hair and background, for the reader of a report
};

std::vector<PortraitMarks> readPortraitMarks(const std::filesystem::path& csv);

// The picture handed to the loader (cut and turned as the marks ask) with the marks in its pixels.
struct MarkedPortrait {
    cv::Mat bgr;
    cv::Point2d crown, chin, leftEye, rightEye;
};
MarkedPortrait preparePortrait(const PortraitMarks& marks);

// A point of the picture given to the loader in the pixels of the loaded face image, which the face
// search scaled to `faceSize` and turned by `tmpDeg`.
cv::Point2d inFaceImage(cv::Point2d p, cv::Size given, cv::Size faceSize, double tmpDeg);
// A point of the face image in the frame's own upright axes, relative to the frame centre.
cv::Point2d inFrame(cv::Point2d p, const CuttingInfo& info);

// The passport rule: head 32–36 mm, crown 2–6 mm below the top edge of a 35 × 45 print.
inline constexpr double kPrintHeadMm = 34.0, kPrintCrownMm = 4.0, kBandMm = 2.0;

struct PrintPlacement {
    double crownMm = 0;     // crown below the print's top edge
    double headMm = 0;      // crown to chin
    double tiltErrorDeg = 0;  // frame tilt less the eye line's
    double crownError() const { return crownMm - kPrintCrownMm; }
    double chinError() const { return crownMm + headMm - kPrintCrownMm - kPrintHeadMm; }
    double headError() const { return headMm - kPrintHeadMm; }
    bool inBand() const;
};

// Where the placement `info` of a face image of `faceSize` (turned by `tmpDeg` from the given picture)
// prints the marks of `portrait`.
PrintPlacement onPassportPrint(const MarkedPortrait& portrait, const CuttingInfo& info, cv::Size faceSize,
                               double tmpDeg);

// Writes the portrait into `folder` as `name`, loads it as a batch call of the loader and prints its
// placement; nothing when the loader finds no face.
std::optional<PrintPlacement> placeOnPrint(FaceFinder& finder, const MarkedPortrait& portrait,
                                           const std::filesystem::path& folder, const std::string& name);

// The head-frame placement of every marked portrait installed on this machine, in the order of the
// marks file.
struct PlacedPortrait {
    PortraitMarks marks;
    std::optional<PrintPlacement> placement;
};
std::vector<PlacedPortrait> placeMarkedPortraits(FaceFinder& finder, const std::filesystem::path& marksFile,
                                                 const std::filesystem::path& folder);

}  // namespace kadrello::face::test
