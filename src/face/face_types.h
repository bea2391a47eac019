#pragma once
// Values that pass between the steps of the face finding: detections, the quarter turn, the head-frame
// placement. Kept free of dlib's heavier headers so that callers can include it cheaply.
#include <dlib/geometry/rectangle.h>
#include <dlib/geometry/drectangle.h>
#include <dlib/geometry/vector.h>

#include <array>
#include <memory>
#include <optional>

namespace kadrello::render {
struct ColourRecord;
}

namespace kadrello::face {

// The quarter-turn index of a photograph: 0 upright as read, 1 turned 90° clockwise, 2 by 180°,
// 3 by 90° counter-clockwise. kNoFace stands for the result "NO FACE" (no turn showed a face).
inline constexpr int kNoFace = -1;

struct Detection {
    dlib::rectangle rect;
    double confidence = 0.0;
};

// The four corners of the head frame in the order the frame predictor gives them.
struct FrameCorners {
    dlib::point leftTop, rightTop, rightBottom, leftBottom;
};

// The automatic placement of a photograph: head-frame centre, tilt (negative when turned clockwise on
// screen) and the zoom that makes the frame fill the preview height.
struct CuttingInfo {
    int centerX = 0;
    int centerY = 0;
    double deg = 0.0;
    double zoom = 0.0;
};

// The file's colour-profile pair (ICC bytes and EXIF record). The face finding only carries it from the
// image reader to the loaders, so it is held opaque and shared.
using ColourPair = std::shared_ptr<const render::ColourRecord>;

}  // namespace kadrello::face
