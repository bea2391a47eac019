/*
 * Loads HOG detectors and shape predictors from model files and runs them on 8-bit three-channel
 * images. A file is read into memory, put through its trial, checked field by field and only then
 * deserialised by dlib; failures on that path to parse the bytes come out as ModelLoadError. The
 * two detector classes evaluate differently: the face list goes to the AVX2 build when it has one
 * and to dlib's own evaluation otherwise, while a detector from a file goes through a capped copy
 * of that evaluation, on an enlarged picture if its file asks for it. The loaded models are not
 * changed by running them.
 */
#include "face/dlib_models.h"

#include "core/file_io.h"
#include "face/dlib_models_checks.h"
#include "face/hog_avx2.h"

#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>

#include <cstdint>
#include <fstream>
#include <exception>
#include <sstream>

namespace kadrello::face {
namespace {

// dlib's image view needs a three-channel 8-bit image; the channel order does not change what its HOG
// features or its shape predictor see (strongest-gradient channel, mean intensity).
dlib::cv_image<dlib::rgb_pixel> view(const cv::Mat& image) {
    // The returned view points into the Mat's own pixels and copies nothing, so the Mat must
    // outlive it.
    CV_Assert(image.type() == CV_8UC3);
    return dlib::cv_image<dlib::rgb_pixel>(image);
}

// The largest dlib model a studio adds, dlib's 68-point face predictor, is about 100 MB.
constexpr std::uint64_t kMaxModelFileBytes = std::uint64_t(256) << 20;

// dlib's evaluation of one detector (evaluate_detectors), with the boxes before the overlap filter
// capped at the surest kMaxBoxesPerDetection; up to that count the boxes, their order and so the result
// are dlib's own.
template <typename Image>
std::vector<dlib::rect_detection> cappedDetection(const HogDetector& detector, const Image& image) {
    using Pyramid = dlib::pyramid_down<6>;
    const auto& scanner = detector.get_scanner();
    dlib::array<dlib::array<dlib::array2d<float>>> features;
    // The feature pyramid is built once and scanned by each of the detector's filters below, as it
    // depends only on the image and the scanner's settings.
    dlib::impl::create_fhog_pyramid<Pyramid>(image, scanner.get_feature_extractor(), features, scanner.get_cell_size(),
                                             scanner.get_fhog_window_height(), scanner.get_fhog_window_width(),
                                             scanner.get_min_pyramid_layer_width(),
                                             scanner.get_min_pyramid_layer_height(), scanner.get_max_pyramid_levels());
    // The scanner's window includes the padding on both sides, in cells; a window 12 cells wide
    // with padding 1 gives a box 10 cells wide.
    const unsigned long boxWidth = scanner.get_fhog_window_width() - 2 * scanner.get_padding();
    const unsigned long boxHeight = scanner.get_fhog_window_height() - 2 * scanner.get_padding();
    std::vector<dlib::rect_detection> candidates;
    std::vector<std::pair<double, dlib::rectangle>> found;
    for (unsigned d = 0; d < detector.num_detectors(); ++d) {
        const auto& filters = detector.get_processed_w(d);
        // The weight vector holds the filters' weights first and the threshold right after them,
        // so the index is the number of dimensions. checkFilterWeights refuses a file with fewer
        // than that many weights plus one.
        const double threshold = filters.w(scanner.get_num_dimensions());
        dlib::impl::detect_from_fhog_pyramid<Pyramid>(features, scanner.get_feature_extractor(),
                                                       filters.get_detect_argument(), threshold, boxHeight, boxWidth,
                                                       scanner.get_cell_size(), scanner.get_fhog_window_height(),
                                                       scanner.get_fhog_window_width(), found);
        for (const auto& [score, rect] : found) {
            dlib::rect_detection box;
            // Confidence is the margin above the filter's own threshold: a score of 1.2 against a
            // threshold of 0.5 gives 0.7. This puts filters with different thresholds on one scale
            // for the sort below.
            box.detection_confidence = score - threshold;
            // dlib stores here the detector's place in a list of detectors, not the filter's
            // number d; with a single detector it is 0.
            box.weight_index = 0;
            box.rect = rect;
            candidates.push_back(box);
        }
    }
    // Up to the cap the candidates stay in the order of the filters, as dlib leaves them for a
    // single detector. Sorting them regardless could change which of two overlapping boxes
    // survives.
    if (candidates.size() > kMaxBoxesPerDetection) {
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
            return a.detection_confidence > b.detection_confidence;
        });
        candidates.resize(kMaxBoxesPerDetection);
    }
    std::vector<dlib::rect_detection> kept;
    const dlib::test_box_overlap overlaps = detector.get_overlap_tester();
    // Earlier boxes win, since each candidate is compared only with those already kept. With 1000
    // candidates that is at most 499,500 comparisons, when none is dropped.
    for (const auto& box : candidates)
        if (!dlib::impl::overlaps_any_box(overlaps, kept, box)) kept.push_back(box);
    return kept;
}

}  // namespace

std::string readModelFile(const std::filesystem::path& file, ml::TrialRole role) {
    std::string bytes;
    try {
        bytes = files::readRegularFile(file, kMaxModelFileBytes);
    } catch (const files::ReadError& e) {
        throw ModelLoadError("model file cannot be read: " + file.string() + ": " + e.reason());
    }
    try {
        // The trial gets the bytes just read, and the caller parses those same bytes, so a file
        // replaced on disk in the meantime cannot slip in between.
        ml::passTrial(bytes, role, file.filename().string());
    } catch (const ml::RefusedInTrial<ml::ModelError>& e) {
        throw ml::RefusedInTrial<ModelLoadError>(e.refusedFile(), e.reason());
    }
    return bytes;
}

dlib::shape_predictor readShapePredictor(const std::filesystem::path& file) {
    return shapePredictorFromBytes(readModelFile(file, ml::TrialRole::shapePredictor), file.string());
}

dlib::shape_predictor shapePredictorFromBytes(const std::string& bytes, const std::string& name) {
    dlib::shape_predictor predictor;
    try {
        // This must come before deserialize, which sizes its vectors and matrices from counts in
        // the file. It stands inside the try so that its serialization_error also becomes a
        // ModelLoadError with the name.
        checkPredictorFile(bytes);
        std::istringstream in(bytes);
        dlib::deserialize(predictor, in);
    } catch (const std::exception& e) {
        // Nested, so that the trial can tell a load that ran out of memory from a damaged file.
        std::throw_with_nested(ModelLoadError("shape predictor cannot be read: " + name + ": " + e.what()));
    }
    return predictor;
}

bool hog_avx2::available() {
    // Asked here, in a file built for every processor; the answer does not change while the program runs.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

DlibFaceDetectors::DlibFaceDetectors(std::vector<HogDetector> detectors, HogBuild build)
    : detectors_(std::move(detectors)) {
    // Returning here leaves avx2_ null, which is how run knows to use the portable build.
    if (build == HogBuild::portable || !hog_avx2::available()) return;
    std::ostringstream bytes;
    // The AVX2 build receives serialised bytes, so no dlib object passes between two builds of the
    // same templates. The member is serialised because the parameter has been moved from.
    dlib::serialize(detectors_, bytes);
    avx2_ = std::make_unique<hog_avx2::Detectors>(
        bytes.str(), build == HogBuild::tiled ? hog_avx2::Detectors::Filtering::tiled : hog_avx2::Detectors::Filtering::dlib);
}

// Defined here because the header only declares hog_avx2::Detectors, and the unique_ptr needs the
// complete type to delete it.
DlibFaceDetectors::~DlibFaceDetectors() = default;

std::vector<Detection> DlibFaceDetectors::run(const cv::Mat& image) const {
    if (avx2_) {
        // This path does not go through view, so it repeats the pixel type check.
        CV_Assert(image.type() == CV_8UC3);
        std::vector<Detection> out;
        for (const auto& d : avx2_->run(image)) out.push_back({{d.left, d.top, d.right, d.bottom}, d.confidence});
        return out;
    }
    std::vector<dlib::rect_detection> found;
    dlib::evaluate_detectors(detectors_, view(image), found, 0.0);
    std::vector<Detection> out;
    out.reserve(found.size());
    for (const auto& d : found) out.push_back({d.rect, d.detection_confidence});
    return out;
}

std::shared_ptr<const FaceDetectorList> frontalFaceDetectors() {
    // dlib unpacks the detector from a compressed text on every call (one to two seconds), and evaluation
    // is const: one object serves the face search and every stand-in.
    static const std::shared_ptr<const FaceDetectorList> shared =
        std::make_shared<DlibFaceDetectors>(std::vector<HogDetector>{dlib::get_frontal_face_detector()});
    return shared;
}

DlibFileDetector::DlibFileDetector(HogDetector detector, unsigned upsampling)
    : detector_{std::move(detector)}, upsampling_(upsampling) {}

std::shared_ptr<const DlibFileDetector> DlibFileDetector::load(const std::filesystem::path& file) {
    return fromBytes(readModelFile(file, ml::TrialRole::detector), file.string());
}

std::shared_ptr<const DlibFileDetector> DlibFileDetector::fromBytes(const std::string& bytes, const std::string& name) {
    std::istringstream in(bytes);
    HogDetector detector;
    unsigned upsampling = 0;
    try {
        // The check reads the bytes through streams of its own, so `in` still stands at the start
        // for dlib.
        checkDetectorFile(bytes);
        dlib::deserialize(detector, in);
        // Bytes that end right after the detector have no trailer, and upsampling keeps its 0.
        if (in.peek() != std::char_traits<char>::eof()) {
            int version = 0;
            dlib::deserialize(version, in);
            if (version != 1) throw ModelLoadError("unknown detector file version in " + name);
            dlib::deserialize(upsampling, in);
        }
    } catch (const ModelLoadError&) {
        // Passed on as it is, so that the version error is not wrapped in a second message by the
        // handler below.
        throw;
    } catch (const std::exception& e) {
        // A damaged file may ask dlib for absurd sizes: that is a bad file too, not a failure of the program.
        std::throw_with_nested(ModelLoadError("detector file cannot be read: " + name + ": " + e.what()));
    }
    // Each step doubles both sides, so 2 steps already mean 16 times the pixels to scan and hold
    // in memory.
    if (upsampling > kMaxUpsampling)
        throw ModelLoadError("detector file cannot be read: " + name + ": it upsamples " +
                             std::to_string(upsampling) + " times, more than " + std::to_string(kMaxUpsampling));
    return std::make_shared<DlibFileDetector>(std::move(detector), upsampling);
}

std::vector<dlib::rectangle> DlibFileDetector::detect(const cv::Mat& image) const {
    std::vector<dlib::rect_detection> found;
    if (upsampling_ == 0) {
        found = cappedDetection(detector_, view(image));
    } else {
        // Upsampling needs an image that owns its pixels and can grow; the view can do neither,
        // and the caller's picture must stay unchanged.
        dlib::array2d<dlib::rgb_pixel> larger;
        dlib::assign_image(larger, view(image));
        dlib::pyramid_down<2> pyramid;
        for (unsigned i = 0; i < upsampling_; ++i) dlib::pyramid_up(larger, pyramid);
        found = cappedDetection(detector_, larger);
        // The boxes were found in the enlarged picture and must go back through the same number of
        // steps: after 2, a box 320 pixels wide comes out about 80 wide.
        for (auto& d : found) d.rect = pyramid.rect_down(d.rect, upsampling_);
    }
    std::vector<dlib::rectangle> out;
    out.reserve(found.size());
    for (const auto& d : found) out.push_back(d.rect);
    return out;
}

void saveTrainerDetector(const HogDetector& detector, unsigned upsampling, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    dlib::serialize(detector, out);
    // The version must be written as an int and before the upsampling, matching the order and
    // types fromBytes reads.
    dlib::serialize(int{1}, out);
    dlib::serialize(upsampling, out);
    if (!out) throw ModelLoadError("detector file cannot be written: " + file.string());
}

DlibFramePredictor::DlibFramePredictor(dlib::shape_predictor predictor) : predictor_(std::move(predictor)) {
    // predict reads parts 0 to 3 without looking at the count, so it is settled once here.
    if (predictor_.num_parts() != 4)
        throw ModelLoadError("the head-frame predictor must place 4 corners, not " +
                             std::to_string(predictor_.num_parts()));
}

std::shared_ptr<const DlibFramePredictor> DlibFramePredictor::load(const std::filesystem::path& file) {
    return std::make_shared<DlibFramePredictor>(readShapePredictor(file));
}

FrameCorners DlibFramePredictor::predict(const cv::Mat& rgb, const dlib::rectangle& box) const {
    // The parts come back in pixels of the whole image, not relative to the box, and dlib does not
    // clip them, so a corner may lie outside the picture.
    const dlib::full_object_detection shape = predictor_(view(rgb), box);
    return {shape.part(0), shape.part(1), shape.part(2), shape.part(3)};
}

}  // namespace kadrello::face
