#pragma once
// The portrait-shaped working crop around a face, 3.48 face widths wide in the proportions 256 × 360,
// with the face centre on its vertical middle line; white where it leaves the image.
#include "face/models.h"

namespace kadrello::face {

struct WorkingCrop {
    cv::Mat image;   // in the channel order of the input
    int startX = 0;  // image column of the crop's left edge (may be negative)
    int startY = 0;  // image row of the crop's top edge (may be negative)
};

// Finds the face again in `img` (the detectors' first box; `rect` when they find none, with the line
// "DETECTION == 0" on standard output) and cuts the crop around it.
WorkingCrop trimFaceMawari(const cv::Mat& img, const dlib::rectangle& rect, const FaceDetectorList& detectors);

// The crop around a known box, without detection.
WorkingCrop cropAroundBox(const cv::Mat& img, const dlib::rectangle& box);

}  // namespace kadrello::face
