// Built for AVX2 and called only where the processor has it.
//
// dlib's detector is all templates: built here and in the rest of the program, it would exist twice
// under the same symbol names, and the linker would keep one build for both callers, so a processor
// without AVX2 could end up in this one. Renaming dlib's namespace for this file alone gives its
// instantiations names of their own. No other dlib header may be included here, and this file's header
// is free of dlib, for the same reason.
#include "face/hog_avx2.h"

// Everything from the standard library and OpenCV is read before the AVX2 target is switched on: their
// inline functions instantiated here are shared with the rest of the program, so they must stay
// portable.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#pragma GCC push_options
#pragma GCC target("avx2")

#define dlib kadrello_dlib_avx2
#include <dlib/image_processing/object_detector.h>
#include <dlib/image_processing/scan_fhog_pyramid.h>
#include <dlib/opencv/cv_image.h>
#undef dlib

namespace kadrello::face::hog_avx2 {

using Detector = kadrello_dlib_avx2::object_detector<
    kadrello_dlib_avx2::scan_fhog_pyramid<kadrello_dlib_avx2::pyramid_down<6>>>;

struct Detectors::Impl {
    std::vector<Detector> detectors;
};

Detectors::Detectors(const std::string& serialized) : impl_(std::make_unique<Impl>()) {
    std::istringstream in(serialized);
    kadrello_dlib_avx2::deserialize(impl_->detectors, in);
}

Detectors::~Detectors() = default;

std::vector<Found> Detectors::run(const cv::Mat& image) const {
    CV_Assert(image.type() == CV_8UC3);
    std::vector<kadrello_dlib_avx2::rect_detection> found;
    kadrello_dlib_avx2::evaluate_detectors(impl_->detectors, kadrello_dlib_avx2::cv_image<kadrello_dlib_avx2::rgb_pixel>(image),
                                           found, 0.0);
    std::vector<Found> out;
    out.reserve(found.size());
    for (const auto& d : found)
        out.push_back({d.rect.left(), d.rect.top(), d.rect.right(), d.rect.bottom(), d.detection_confidence});
    return out;
}

}  // namespace kadrello::face::hog_avx2

#pragma GCC pop_options
