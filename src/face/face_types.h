#pragma once
// Values that pass between the steps of the face finding: detections, the quarter turn, the head-frame
// placement. Kept free of dlib's heavier headers so that callers can include it cheaply.
#include <dlib/geometry/rectangle.h>
#include <dlib/geometry/drectangle.h>
#include <dlib/geometry/vector.h>

#include <array>
#include <memory>
#include <optional>

#include "core/placement.h"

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

// The automatic placement of a photograph (shared with the renderers, which do not depend on face finding).
using CuttingInfo = kadrello::CuttingInfo;

// The file's colour-profile pair (ICC bytes and EXIF record). The face finding only carries it from the
// image reader to the loaders, so it is held opaque and shared.
using ColourPair = std::shared_ptr<const render::ColourRecord>;

}  // namespace kadrello::face
