// Built for AVX2 and called only where the processor has it.
//
// dlib's detector is all templates: built here and in the rest of the program, it would exist twice
// under the same symbol names, and the linker would keep one build for both callers, so a processor
// without AVX2 could end up in this one. Renaming dlib's namespace for this file alone gives its
// instantiations names of their own. No other dlib header may be included here, and this file's header
// is free of dlib, for the same reason.
#include "face/hog_avx2.h"

#include "face/hog_features.h"
#include "face/hog_filter.h"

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
namespace {

namespace kd = kadrello_dlib_avx2;
using Pyramid = kd::pyramid_down<6>;
using Scanner = kd::scan_fhog_pyramid<Pyramid>;
using Detector = kd::object_detector<Scanner>;

// One weight vector of one detector, as the tiled filtering runs it.
struct Weights {
    unsigned long detector = 0;  // index into the list: the detections' weight index
    double threshold = 0.0;      // the detector's bias: a response at or above it is a detection
    long boxWidth = 0, boxHeight = 0;
};

// Whether dlib would run these weights with separable filters; otherwise (few, full-rank filters)
// it filters with the whole windows, and the tiled filtering does not apply.
bool separable(const Scanner::fhog_filterbank& bank) {
    const auto& full = bank.filters;
    return !(bank.num_separable_filters() > full.size() * std::min(full[0].nr(), full[0].nc()) / 3.0);
}

hog_filter::Bank tiledBank(const Scanner::fhog_filterbank& bank) {
    hog_filter::Bank tiled;
    for (std::size_t plane = 0; plane < bank.row_filters.size(); ++plane)
        for (std::size_t j = 0; j < bank.row_filters[plane].size(); ++j) {
            const auto& row = bank.row_filters[plane][j];
            const auto& col = bank.col_filters[plane][j];
            tiled.filters.push_back({static_cast<int>(plane), std::vector<float>(row.begin(), row.end()),
                                     std::vector<float>(col.begin(), col.end())});
        }
    return tiled;
}

// The settings dlib's evaluate_detectors derives from the whole list: one feature pyramid that suits
// every detector.
struct PyramidSettings {
    int cellSize = 8;
    bool sameCellSize = true;
    unsigned long filterWidth = 0, filterHeight = 0;
    unsigned long minLayerWidth = std::numeric_limits<unsigned long>::max();
    unsigned long minLayerHeight = std::numeric_limits<unsigned long>::max();
    unsigned long maxLevels = 0;
};

PyramidSettings pyramidSettings(const std::vector<Detector>& detectors) {
    PyramidSettings settings;
    settings.cellSize = static_cast<int>(detectors.front().get_scanner().get_cell_size());
    for (const Detector& detector : detectors) {
        const Scanner& scanner = detector.get_scanner();
        settings.filterWidth = std::max(settings.filterWidth, scanner.get_fhog_window_width());
        settings.filterHeight = std::max(settings.filterHeight, scanner.get_fhog_window_height());
        settings.maxLevels = std::max(settings.maxLevels, scanner.get_max_pyramid_levels());
        settings.minLayerWidth = std::min(settings.minLayerWidth, scanner.get_min_pyramid_layer_width());
        settings.minLayerHeight = std::min(settings.minLayerHeight, scanner.get_min_pyramid_layer_height());
        if (scanner.get_cell_size() != static_cast<unsigned long>(settings.cellSize)) settings.sameCellSize = false;
    }
    return settings;
}

bool compareScore(const std::pair<double, kd::rectangle>& a, const std::pair<double, kd::rectangle>& b) {
    return a.first < b.first;
}

}  // namespace

struct Detectors::Impl {
    std::vector<Detector> detectors;
    bool tiled = false;  // whether run() uses our feature pyramid and tiled filtering
    PyramidSettings settings;
    std::vector<Weights> weights;
    std::vector<hog_filter::Bank> banks;  // one per entry of `weights`

    std::vector<kd::rect_detection> evaluateTiled(const cv::Mat& image) const;
    unsigned long levelCount(const cv::Mat& image) const;
    void scanLevel(const hog_filter::Planes& planes, unsigned long level, std::vector<hog_filter::Response>& responses,
                   std::vector<std::vector<std::pair<double, kd::rectangle>>>& found) const;
};

Detectors::Detectors(const std::string& serialized, Filtering filtering) : impl_(std::make_unique<Impl>()) {
    std::istringstream in(serialized);
    kd::deserialize(impl_->detectors, in);
    if (filtering != Filtering::tiled || impl_->detectors.empty() || !available()) return;
    impl_->settings = pyramidSettings(impl_->detectors);
    if (!impl_->settings.sameCellSize) return;
    for (unsigned long i = 0; i < impl_->detectors.size(); ++i) {
        const Detector& detector = impl_->detectors[i];
        const Scanner& scanner = detector.get_scanner();
        for (unsigned d = 0; d < detector.num_detectors(); ++d) {
            const auto& bank = detector.get_processed_w(d).get_detect_argument();
            if (!separable(bank)) return;
            impl_->weights.push_back({i, detector.get_processed_w(d).w(scanner.get_num_dimensions()),
                                      static_cast<long>(scanner.get_fhog_window_width() - 2 * scanner.get_padding()),
                                      static_cast<long>(scanner.get_fhog_window_height() - 2 * scanner.get_padding())});
            impl_->banks.push_back(tiledBank(bank));
        }
    }
    impl_->tiled = true;
}

Detectors::~Detectors() = default;

bool Detectors::tiled() const { return impl_->tiled; }

// The number of pyramid levels, as dlib's create_fhog_pyramid counts them.
unsigned long Detectors::Impl::levelCount(const cv::Mat& image) const {
    const Pyramid pyramid;
    kd::rectangle rect(0, 0, image.cols - 1, image.rows - 1);
    unsigned long levels = 0;
    do {
        rect = pyramid.rect_down(rect);
        ++levels;
    } while (rect.width() >= settings.minLayerWidth && rect.height() >= settings.minLayerHeight &&
             levels < settings.maxLevels);
    return levels;
}

// Responses at or above a weight vector's threshold, level by level, row by row, as dlib collects them.
void Detectors::Impl::scanLevel(const hog_filter::Planes& planes, unsigned long level,
                                std::vector<hog_filter::Response>& responses,
                                std::vector<std::vector<std::pair<double, kd::rectangle>>>& found) const {
    hog_filter::filterBanks(planes, banks, responses);

    const Pyramid pyramid;
    const kd::default_fhog_feature_extractor extractor;
    for (std::size_t k = 0; k < banks.size(); ++k) {
        const hog_filter::Response& response = responses[k];
        for (long r = response.top; r <= response.bottom; ++r) {
            const float* row = response.row(r);
            for (long c = response.left; c <= response.right; ++c) {
                if (row[c] < weights[k].threshold) continue;
                kd::rectangle rect = extractor.feats_to_image(
                    kd::centered_rect(kd::point(c, r), weights[k].boxWidth, weights[k].boxHeight), settings.cellSize,
                    static_cast<int>(settings.filterHeight), static_cast<int>(settings.filterWidth));
                rect = pyramid.rect_up(rect, level);
                found[k].push_back(std::make_pair(row[c], rect));
            }
        }
    }
}

// dlib's evaluate_detectors (threshold adjustment 0) with the feature pyramid built by hog_features and
// the filtering done by hog_filter.
std::vector<kd::rect_detection> Detectors::Impl::evaluateTiled(const cv::Mat& image) const {
    // Level by level, every weight vector: dlib's order of detections per weight vector is kept, and
    // only one level's features are in memory at a time.
    std::vector<std::vector<std::pair<double, kd::rectangle>>> found(banks.size());
    std::vector<hog_filter::Response> responses;
    hog_features::forEachLevel(
        {image.data, image.rows, image.cols, static_cast<long>(image.step)}, levelCount(image),
        {settings.cellSize, static_cast<int>(settings.filterHeight), static_cast<int>(settings.filterWidth)},
        [&](unsigned long level, const hog_filter::Planes& planes) { scanLevel(planes, level, responses, found); });

    std::vector<kd::rect_detection> candidates;
    for (std::size_t k = 0; k < banks.size(); ++k) {
        std::sort(found[k].rbegin(), found[k].rend(), compareScore);
        for (const auto& [score, rect] : found[k]) {
            kd::rect_detection detection;
            detection.detection_confidence = score - weights[k].threshold;
            detection.weight_index = weights[k].detector;
            detection.rect = rect;
            candidates.push_back(detection);
        }
    }
    if (detectors.size() > 1) std::sort(candidates.rbegin(), candidates.rend());
    std::vector<kd::rect_detection> kept;
    for (const kd::rect_detection& candidate : candidates) {
        const kd::test_box_overlap tester = detectors[candidate.weight_index].get_overlap_tester();
        if (!kd::impl::overlaps_any_box(tester, kept, candidate)) kept.push_back(candidate);
    }
    return kept;
}

std::vector<Found> Detectors::run(const cv::Mat& image) const {
    CV_Assert(image.type() == CV_8UC3);
    std::vector<kd::rect_detection> found;
    if (impl_->tiled)
        found = impl_->evaluateTiled(image);
    else
        kd::evaluate_detectors(impl_->detectors, kd::cv_image<kd::rgb_pixel>(image), found, 0.0);
    std::vector<Found> out;
    out.reserve(found.size());
    for (const auto& d : found)
        out.push_back({d.rect.left(), d.rect.top(), d.rect.right(), d.rect.bottom(), d.detection_confidence});
    return out;
}

}  // namespace kadrello::face::hog_avx2

#pragma GCC pop_options
