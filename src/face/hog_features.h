#pragma once
// The feature pyramid of dlib's HOG detectors (scan_fhog_pyramid with pyramid_down<6>): each level is
// the previous one shrunk by 5/6 with dlib's bilinear resize, and its 31 fHOG planes are extracted as
// dlib's extract_fhog_features does. Written for AVX2 and for speed (gradients of eight pixels at a
// time, orientations from a table, the resize's sample positions computed once per level, one level in
// memory at a time), with every value computed by the same operations in the same order as dlib's
// portable build, so that the planes are the same to the last bit. Runs only where
// hog_avx2::available(). Free of dlib's headers: see hog_avx2.cpp.
#include "face/hog_filter.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kadrello::face::hog_features {

// An 8-bit three-channel image; the channels are taken in memory order as dlib's rgb_pixel view takes
// them (which one is "red" matters where two channels have equally strong gradients).
struct Image {
    const std::uint8_t* data = nullptr;
    long rows = 0, cols = 0, stride = 0;  // stride in bytes
};

struct Settings {
    int cellSize = 8;
    int filterRows = 1, filterCols = 1;  // the largest filter window: the planes' padding
};

// Builds `levels` levels from `image` (the count dlib derives from the image size and the detectors'
// smallest layer), from the full size down, and hands each to `use` (level index, planes); a level's
// planes live until `use` returns. Too small an image gives levels of empty planes, as in dlib.
void forEachLevel(const Image& image, unsigned long levels, const Settings& settings,
                  const std::function<void(unsigned long, const hog_filter::Planes&)>& use);

}  // namespace kadrello::face::hog_features
