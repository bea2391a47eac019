#pragma once
// The automatic placement of a photograph, as the face finding computes it and every renderer reads
// it: head-frame centre and tilt in pixels of the face-finding image, and the zoom that makes the
// frame fill the preview height.
namespace kadrello {

struct CuttingInfo {
    int centerX = 0;
    int centerY = 0;
    double deg = 0.0;   // negative when turned clockwise on screen
    double zoom = 0.0;  // preview height ÷ head-frame height in pixels
};

}  // namespace kadrello
