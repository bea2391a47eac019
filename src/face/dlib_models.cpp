#include "face/dlib_models.h"

#include "face/hog_avx2.h"

#include <dlib/image_transforms/interpolation.h>
#include <dlib/opencv/cv_image.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kadrello::face {
namespace {

// dlib's image view needs a three-channel 8-bit image; the channel order does not change what its HOG
// features or its shape predictor see (strongest-gradient channel, mean intensity).
dlib::cv_image<dlib::rgb_pixel> view(const cv::Mat& image) {
    CV_Assert(image.type() == CV_8UC3);
    return dlib::cv_image<dlib::rgb_pixel>(image);
}

std::ifstream openModel(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ModelLoadError("model file cannot be opened: " + file.string());
    return in;
}

// A matrix's rows and columns as dlib reads them: a negative sign on either marks the newer layout and
// flips both. Sizes that stay negative are refused here, as dlib would allocate for them.
void matrixSize(long& rows, long& cols) {
    if (rows < 0 || cols < 0) {
        if (rows == LONG_MIN || cols == LONG_MIN) throw dlib::serialization_error("a matrix size is out of range");
        rows = -rows;
        cols = -cols;
    }
    if (rows < 0 || cols < 0) throw dlib::serialization_error("a matrix size is negative");
}

// dlib trusts the numbers of a detector file: a cell size of 0 divides by zero while it reads the
// scanner, and a weight vector shorter than the scanner's filters is read past its end when it builds
// them. So a studio's file is walked once with those numbers checked before dlib reads it for real.
constexpr int kMaxCellSize = 256;
constexpr unsigned long kMaxWindowSide = 4096, kMaxPadding = 256, kMaxFilters = 1024, kMaxCachedLevels = 1024;

void checkScannerSettings(std::istream& in) {
    int detectorVersion = 0, scannerVersion = 0;
    dlib::deserialize(detectorVersion, in);
    dlib::deserialize(scannerVersion, in);
    if (detectorVersion != 1 && detectorVersion != 2) throw dlib::serialization_error("unknown detector version");
    if (scannerVersion != 1) throw dlib::serialization_error("unknown scanner version");
    size_t cachedLevels = 0, cachedUsed = 0;  // the scanner's feature pyramid, empty in a saved detector
    dlib::deserialize(cachedLevels, in);
    dlib::deserialize(cachedUsed, in);
    if (cachedUsed != 0 || cachedLevels > kMaxCachedLevels) throw dlib::serialization_error("the scanner holds image features");
    int cellSize = 0;
    unsigned long padding = 0, windowWidth = 0, windowHeight = 0;
    dlib::deserialize(cellSize, in);
    dlib::deserialize(padding, in);
    dlib::deserialize(windowWidth, in);
    dlib::deserialize(windowHeight, in);
    if (cellSize < 1 || cellSize > kMaxCellSize || padding > kMaxPadding || windowWidth < 1 ||
        windowWidth > kMaxWindowSide || windowHeight < 1 || windowHeight > kMaxWindowSide)
        throw dlib::serialization_error("implausible scanner settings");
}

// The weights' count must fit the bytes left and fill the scanner's filters.
void checkFilterWeights(std::istringstream& in, size_t fileSize, long dimensions) {
    const auto at = in.tellg();
    long rows = 0, cols = 0;
    dlib::deserialize(rows, in);
    dlib::deserialize(cols, in);
    matrixSize(rows, cols);
    const auto left = static_cast<long>(fileSize - static_cast<size_t>(in.tellg()));
    if (rows > left || (rows > 0 && cols > left / rows)) throw dlib::serialization_error("the filter weights exceed the file");
    if (rows * cols < dimensions) throw dlib::serialization_error("the filter weights are fewer than the scanner needs");
    in.seekg(at);
    dlib::matrix<double, 0, 1> weights;
    dlib::deserialize(weights, in);
    // dlib factorises the filters (LAPACK's SVD), which may never finish on a NaN.
    for (long i = 0; i < weights.size(); ++i)
        if (!std::isfinite(weights(i))) throw dlib::serialization_error("a filter weight is not a number");
}

void checkDetectorFile(const std::string& bytes) {
    std::istringstream settings(bytes);
    checkScannerSettings(settings);
    std::istringstream in(bytes);
    int version = 0;
    dlib::deserialize(version, in);
    dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
    dlib::deserialize(scanner, in);
    const long dimensions = scanner.get_num_dimensions();
    if (version == 1) return checkFilterWeights(in, bytes.size(), dimensions);
    dlib::test_box_overlap overlap;
    dlib::deserialize(overlap, in);
    unsigned long filters = 0;
    dlib::deserialize(filters, in);
    if (filters > kMaxFilters) throw dlib::serialization_error("implausibly many filters");
    for (unsigned long i = 0; i < filters; ++i) checkFilterWeights(in, bytes.size(), dimensions);
}

// Walks a shape-predictor file as dlib lays it out, refusing any count of elements larger than the
// bytes left (each element takes at least one): dlib sizes its vectors and matrices from the counts
// before it reads a single element.
class PredictorWalk {
public:
    explicit PredictorWalk(const std::string& bytes) : in_(bytes), size_(bytes.size()) {}

    void walk() {
        int version = 0;
        dlib::deserialize(version, in_);
        if (version != 1) throw dlib::serialization_error("unknown shape predictor version");
        matrix();                                                   // the initial shape
        for (unsigned long f = count(); f > 0; --f)                 // forests
            for (unsigned long t = count(); t > 0; --t) tree();
        for (unsigned long a = count(); a > 0; --a)                 // anchor indices
            for (unsigned long i = count(); i > 0; --i) scalar<unsigned long>();
        for (unsigned long d = count(); d > 0; --d)                 // deltas, x and y each
            for (unsigned long i = count(); i > 0; --i) {
                scalar<float>();
                scalar<float>();
            }
    }

private:
    template <typename T>
    T scalar() {
        T value{};
        dlib::deserialize(value, in_);
        return value;
    }

    unsigned long remaining() {
        const auto at = in_.tellg();
        if (at < 0) throw dlib::serialization_error("unreadable position");
        return static_cast<unsigned long>(size_ - static_cast<size_t>(at));
    }

    unsigned long count() {
        const auto n = scalar<unsigned long>();
        if (n > remaining()) throw dlib::serialization_error("a count exceeds the file");
        return n;
    }

    void matrix() {
        long rows = scalar<long>(), cols = scalar<long>();
        matrixSize(rows, cols);
        if (rows > 0 && cols > static_cast<long>(remaining() / static_cast<unsigned long>(rows)))
            throw dlib::serialization_error("a matrix exceeds the file");
        for (long i = 0; i < rows * cols; ++i) scalar<float>();
    }

    void tree() {
        for (unsigned long s = count(); s > 0; --s) {  // splits: two indices and a threshold
            scalar<unsigned long>();
            scalar<unsigned long>();
            scalar<float>();
        }
        for (unsigned long l = count(); l > 0; --l) matrix();  // leaf values
    }

    std::istringstream in_;
    size_t size_;
};

}  // namespace

dlib::shape_predictor readShapePredictor(const std::filesystem::path& file) {
    std::ifstream stream = openModel(file);
    const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    dlib::shape_predictor predictor;
    try {
        PredictorWalk(bytes).walk();
        std::istringstream in(bytes);
        dlib::deserialize(predictor, in);
    } catch (const std::exception& e) {
        throw ModelLoadError("shape predictor cannot be read: " + file.string() + ": " + e.what());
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
    if (build == HogBuild::portable || !hog_avx2::available()) return;
    std::ostringstream bytes;
    dlib::serialize(detectors_, bytes);
    avx2_ = std::make_unique<hog_avx2::Detectors>(
        bytes.str(), build == HogBuild::tiled ? hog_avx2::Detectors::Filtering::tiled : hog_avx2::Detectors::Filtering::dlib);
}

DlibFaceDetectors::~DlibFaceDetectors() = default;

std::vector<Detection> DlibFaceDetectors::run(const cv::Mat& image) const {
    if (avx2_) {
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
    std::ifstream stream = openModel(file);
    const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    std::istringstream in(bytes);
    HogDetector detector;
    unsigned upsampling = 0;
    try {
        checkDetectorFile(bytes);
        dlib::deserialize(detector, in);
        if (in.peek() != std::char_traits<char>::eof()) {
            int version = 0;
            dlib::deserialize(version, in);
            if (version != 1) throw ModelLoadError("unknown detector file version in " + file.string());
            dlib::deserialize(upsampling, in);
        }
    } catch (const ModelLoadError&) {
        throw;
    } catch (const std::exception& e) {
        // A damaged file may ask dlib for absurd sizes: that is a bad file too, not a failure of the program.
        throw ModelLoadError("detector file cannot be read: " + file.string() + ": " + e.what());
    }
    return std::make_shared<DlibFileDetector>(std::move(detector), upsampling);
}

std::vector<dlib::rectangle> DlibFileDetector::detect(const cv::Mat& image) const {
    std::vector<dlib::rect_detection> found;
    if (upsampling_ == 0) {
        dlib::evaluate_detectors(detector_, view(image), found, 0.0);
    } else {
        dlib::array2d<dlib::rgb_pixel> larger;
        dlib::assign_image(larger, view(image));
        dlib::pyramid_down<2> pyramid;
        for (unsigned i = 0; i < upsampling_; ++i) dlib::pyramid_up(larger, pyramid);
        dlib::evaluate_detectors(detector_, larger, found, 0.0);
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
    dlib::serialize(int{1}, out);
    dlib::serialize(upsampling, out);
    if (!out) throw ModelLoadError("detector file cannot be written: " + file.string());
}

DlibFramePredictor::DlibFramePredictor(dlib::shape_predictor predictor) : predictor_(std::move(predictor)) {
    if (predictor_.num_parts() != 4)
        throw ModelLoadError("the head-frame predictor must place 4 corners, not " +
                             std::to_string(predictor_.num_parts()));
}

std::shared_ptr<const DlibFramePredictor> DlibFramePredictor::load(const std::filesystem::path& file) {
    return std::make_shared<DlibFramePredictor>(readShapePredictor(file));
}

FrameCorners DlibFramePredictor::predict(const cv::Mat& rgb, const dlib::rectangle& box) const {
    const dlib::full_object_detection shape = predictor_(view(rgb), box);
    return {shape.part(0), shape.part(1), shape.part(2), shape.part(3)};
}

}  // namespace kadrello::face
