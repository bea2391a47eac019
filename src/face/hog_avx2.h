#pragma once
// dlib's HOG face detection built a second time for processors with AVX2: the compiler's own use of the
// wider vectors makes it about 1.3 times faster, with the same arithmetic in the same order, so that it
// finds exactly the same boxes with exactly the same confidences. dlib's hand-written AVX code is left
// off: it rounds some confidences differently. With Filtering::tiled, the feature pyramid
// (hog_features.h) and the filtering (hog_filter.h) are our own, faster again and with the same
// arithmetic. Free of dlib's headers on purpose: see hog_avx2.cpp.
#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace kadrello::face::hog_avx2 {

struct Found {
    long left = 0, top = 0, right = 0, bottom = 0;
    double confidence = 0.0;
};

// Whether this processor can run the AVX2 build.
bool available();

class Detectors {
public:
    enum class Filtering { dlib, tiled };

    // `serialized`: a std::vector of dlib HOG detectors as dlib::serialize writes it. Tiled filtering is
    // used where it applies (see tiled()).
    Detectors(const std::string& serialized, Filtering filtering);
    ~Detectors();
    Detectors(const Detectors&) = delete;
    Detectors& operator=(const Detectors&) = delete;

    // dlib's evaluation of the detectors on an 8-bit three-channel image (no upsampling, threshold 0).
    std::vector<Found> run(const cv::Mat& image) const;

    // Whether run() uses our feature pyramid and tiled filtering: asked for, the processor has AVX2,
    // every detector has one cell size and dlib would filter each with separable filters.
    bool tiled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kadrello::face::hog_avx2
