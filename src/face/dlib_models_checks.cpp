#include "face/dlib_models_checks.h"
#include "face/dlib_stream_walk.h"

#include <dlib/image_processing/object_detector.h>
#include <dlib/image_processing/scan_fhog_pyramid.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

namespace kadrello::face {
namespace {

using dlib::serialization_error;

// A matrix's rows and columns as dlib reads them: a negative sign on either marks the newer layout and
// flips both. Sizes that stay negative are refused here, as dlib would allocate for them.
void matrixSize(long& rows, long& cols) {
    if (rows < 0 || cols < 0) {
        if (rows == LONG_MIN || cols == LONG_MIN) throw serialization_error("a matrix size is out of range");
        rows = -rows;
        cols = -cols;
    }
    if (rows < 0 || cols < 0) throw serialization_error("a matrix size is negative");
}

// ---- detectors ----

// A cell size of 0 divides by zero while dlib reads the scanner; the pyramid's level count bounds the
// loop that builds the feature pyramid, which otherwise runs on for as long as a shrunken photograph
// keeps a pixel. dlib's own default is 1000 levels, which its trainer keeps.
constexpr int kMaxCellSize = 256;
constexpr unsigned long kMaxWindowSide = 4096, kMaxPadding = 256, kMaxFilters = 1024, kMaxCachedLevels = 1024;
constexpr unsigned long kMaxPyramidLevels = 1000;

void checkScannerSettings(std::istream& in) {
    int detectorVersion = 0, scannerVersion = 0;
    dlib::deserialize(detectorVersion, in);
    dlib::deserialize(scannerVersion, in);
    if (detectorVersion != 1 && detectorVersion != 2) throw serialization_error("unknown detector version");
    if (scannerVersion != 1) throw serialization_error("unknown scanner version");
    size_t cachedLevels = 0, cachedUsed = 0;  // the scanner's feature pyramid, empty in a saved detector
    dlib::deserialize(cachedLevels, in);
    dlib::deserialize(cachedUsed, in);
    if (cachedUsed != 0 || cachedLevels > kMaxCachedLevels) throw serialization_error("the scanner holds image features");
    int cellSize = 0;
    unsigned long padding = 0, windowWidth = 0, windowHeight = 0, pyramidLevels = 0;
    dlib::deserialize(cellSize, in);
    dlib::deserialize(padding, in);
    dlib::deserialize(windowWidth, in);
    dlib::deserialize(windowHeight, in);
    dlib::deserialize(pyramidLevels, in);
    if (cellSize < 1 || cellSize > kMaxCellSize || padding > kMaxPadding || windowWidth < 1 ||
        windowWidth > kMaxWindowSide || windowHeight < 1 || windowHeight > kMaxWindowSide)
        throw serialization_error("implausible scanner settings");
    if (pyramidLevels > kMaxPyramidLevels)
        throw serialization_error("the scanner asks for " + std::to_string(pyramidLevels) + " pyramid levels, more than " +
                                  std::to_string(kMaxPyramidLevels));
}

// The weights fill the scanner's filters and are followed by the detection threshold, which dlib
// reads as the weight after the filters'. Their count must also fit the bytes left.
void checkFilterWeights(std::istringstream& in, size_t fileSize, long dimensions) {
    const auto at = in.tellg();
    long rows = 0, cols = 0;
    dlib::deserialize(rows, in);
    dlib::deserialize(cols, in);
    matrixSize(rows, cols);
    const auto left = static_cast<long>(fileSize - static_cast<size_t>(in.tellg()));
    if (rows > left || (rows > 0 && cols > left / rows)) throw serialization_error("the filter weights exceed the file");
    if (rows * cols < dimensions + 1)
        throw serialization_error("the filter weights are fewer than the scanner needs (" + std::to_string(rows * cols) +
                                  " for " + std::to_string(dimensions) + " and a threshold)");
    in.seekg(at);
    dlib::matrix<double, 0, 1> weights;
    dlib::deserialize(weights, in);
    // dlib factorises the filters (LAPACK's SVD), which may never finish on a NaN.
    for (long i = 0; i < weights.size(); ++i)
        if (!std::isfinite(weights(i))) throw serialization_error("a filter weight is not a number");
}

// The overlap filter keeps a box unless it overlaps a kept one by more than the test's share of their
// union, or covers more than its other share of either: a test of shares 1 and 1 keeps every box side
// by side, and a detector that fires on a flat picture then compares each of its hundreds of
// thousands of boxes with every other. dlib's trainer derives the shares from the training boxes,
// always below 1 for the first.
void checkOverlapTest(std::istream& in) {
    // Read as the two numbers dlib stores: its test asserts their range when it is made.
    double union_ = 0, covered = 0;
    dlib::deserialize(union_, in);
    dlib::deserialize(covered, in);
    if (!(union_ >= 0 && union_ <= 1 && covered >= 0 && covered <= 1))
        throw serialization_error("the box-overlap test's shares are " + std::to_string(union_) + " and " +
                                  std::to_string(covered) + ", not numbers from 0 to 1");
    if (union_ >= 1 && covered >= 1)
        throw serialization_error("the box-overlap test (shares 1 and 1) never suppresses a box");
}

// ---- shape predictors ----

// Shapes are in coordinates of the face box (0 to 1 across it). A trained predictor's values lie within
// a few box widths of it: the mean shape (dlib's 68-point predictor: up to 1.07; a head frame reaches
// some 1.5 box widths beyond the box), every leaf's step (far below one) and the pixel offsets (0.19).
// A value beyond this bound places parts where no face or frame can be.
constexpr double kMaxShapeValue = 4;
// All trees together can move a part by at most the sum of their largest leaves. That bound is loose
// (dlib's 68-point predictor: 46 from 7500 trees whose steps mostly cancel), so the bound here only
// keeps the integer pixel positions dlib rounds the parts to from overflowing; the corners a frame
// predictor answers are checked against the photograph where they are used.
constexpr double kMaxShapeMovement = 1000;
// dlib relates each cascade's shape to the initial shape by a similarity transform, which divides by
// the initial shape's spread (the root mean square distance of its parts from their centre; 0.35 in
// dlib's 68-point predictor): parts all in one place would scale the offsets without bound.
constexpr double kMinShapeSpread = 1e-3;

// Every prediction runs each cascade over the face, whether it holds trees or not (10 million empty
// ones take 25 s a face). dlib's trainer makes 10 by default and its 68-point predictor has 15.
constexpr unsigned long kMaxCascades = 1000;

std::string cascadeText(unsigned long cascade) { return "cascade " + std::to_string(cascade); }

// Walks the file as dlib lays it out. Every count of elements larger than the bytes left (each element
// takes at least one) is refused before anything is sized from it, as dlib sizes its vectors and
// matrices from the counts before it reads a single element.
class PredictorWalk : DlibStreamWalk {
public:
    explicit PredictorWalk(const std::string& bytes) : DlibStreamWalk(bytes) {}

    void walk() {
        if (scalar<int>() != 1) throw serialization_error("unknown shape predictor version");
        initialShape();
        const unsigned long cascades = count();
        if (cascades > kMaxCascades)
            throw serialization_error("the predictor has " + std::to_string(cascades) + " cascades, more than " +
                                      std::to_string(kMaxCascades));
        for (unsigned long c = 0; c < cascades; ++c) featuresUsed_.push_back(forest());
        if (initialLargest_ + leafSum_ > kMaxShapeMovement)
            throw serialization_error("the trees move the shape up to " + std::to_string(initialLargest_ + leafSum_) +
                                      " box widths, more than " + std::to_string(kMaxShapeMovement));
        const std::vector<unsigned long> anchorsPerCascade = anchors();
        offsets(anchorsPerCascade);
    }

private:
    unsigned long count() {
        const auto n = scalar<unsigned long>();
        if (n > remaining()) throw serialization_error("a count exceeds the file");
        return n;
    }

    float position() {
        const auto value = scalar<float>();
        if (!std::isfinite(value) || std::abs(value) > kMaxShapeValue)
            throw serialization_error("a shape value is " + std::to_string(value) + ", not a number within " +
                                      std::to_string(kMaxShapeValue) + " box widths");
        return value;
    }

    std::vector<float> positions() {
        long rows = scalar<long>(), cols = scalar<long>();
        matrixSize(rows, cols);
        if (rows > 0 && cols > static_cast<long>(remaining() / static_cast<unsigned long>(rows)))
            throw serialization_error("a matrix exceeds the file");
        std::vector<float> values(static_cast<size_t>(rows * cols));
        for (float& value : values) value = position();
        return values;
    }

    void initialShape() {
        const std::vector<float> shape = positions();
        if (shape.empty() || shape.size() % 2 != 0)
            throw serialization_error("the initial shape has " + std::to_string(shape.size()) + " values, not two a part");
        parts_ = shape.size() / 2;
        shapeValues_ = shape.size();
        for (float value : shape) initialLargest_ = std::max(initialLargest_, double(std::abs(value)));
        if (parts_ > 1 && spread(shape) < kMinShapeSpread)
            throw serialization_error("the initial shape's parts all lie in one place");
    }

    // The root mean square distance of the shape's parts from their centre.
    double spread(const std::vector<float>& shape) const {
        double meanX = 0, meanY = 0;
        for (size_t p = 0; p < parts_; ++p) meanX += shape[2 * p], meanY += shape[2 * p + 1];
        meanX /= parts_, meanY /= parts_;
        double squares = 0;
        for (size_t p = 0; p < parts_; ++p) squares += std::pow(shape[2 * p] - meanX, 2) + std::pow(shape[2 * p + 1] - meanY, 2);
        return std::sqrt(squares / parts_);
    }

    // A cascade's trees; returns how many feature pixels they read (one past the highest index).
    unsigned long forest() {
        unsigned long featuresUsed = 0;
        for (unsigned long t = count(); t > 0; --t) featuresUsed = std::max(featuresUsed, tree());
        return featuresUsed;
    }

    unsigned long tree() {
        unsigned long featuresUsed = 0;
        const unsigned long splits = count();
        for (unsigned long s = 0; s < splits; ++s) {  // two feature pixel indices and a threshold
            for (int side = 0; side < 2; ++side) {
                const auto index = scalar<unsigned long>();
                if (index >= remaining()) throw serialization_error("a split reads feature pixel " + std::to_string(index) +
                                                                   ", more than the file can hold");
                featuresUsed = std::max(featuresUsed, index + 1);
            }
            scalar<float>();
        }
        const unsigned long leaves = count();
        if (leaves != splits + 1)
            throw serialization_error("a tree has " + std::to_string(leaves) + " leaves for " + std::to_string(splits) +
                                      " splits, not one more");
        double largest = 0;
        for (unsigned long l = 0; l < leaves; ++l) {
            const std::vector<float> leaf = positions();
            if (leaf.size() != shapeValues_)
                throw serialization_error("a leaf has " + std::to_string(leaf.size()) + " values, the shape " +
                                          std::to_string(shapeValues_));
            for (float value : leaf) largest = std::max(largest, double(std::abs(value)));
        }
        leafSum_ += largest;
        return featuresUsed;
    }

    // Each cascade's anchors: the part of the initial shape each feature pixel is placed from.
    std::vector<unsigned long> anchors() {
        if (const unsigned long sets = count(); sets != featuresUsed_.size())
            throw serialization_error(std::to_string(featuresUsed_.size()) + " cascades but " + std::to_string(sets) +
                                      " sets of anchors");
        std::vector<unsigned long> perCascade;
        for (size_t c = 0; c < featuresUsed_.size(); ++c) {
            const unsigned long pixels = count();
            for (unsigned long i = 0; i < pixels; ++i)
                if (const auto part = scalar<unsigned long>(); part >= parts_)
                    throw serialization_error(cascadeText(c) + " anchors a pixel at part " + std::to_string(part) + " of " +
                                              std::to_string(parts_));
            perCascade.push_back(pixels);
        }
        return perCascade;
    }

    // Each cascade's offsets of its feature pixels from their anchors: one per anchor, and as many as
    // its splits read.
    void offsets(const std::vector<unsigned long>& anchorsPerCascade) {
        if (const unsigned long sets = count(); sets != featuresUsed_.size())
            throw serialization_error(std::to_string(featuresUsed_.size()) + " cascades but " + std::to_string(sets) +
                                      " sets of pixel offsets");
        for (size_t c = 0; c < featuresUsed_.size(); ++c) {
            const unsigned long pixels = count();
            if (pixels != anchorsPerCascade[c])
                throw serialization_error(cascadeText(c) + " has " + std::to_string(anchorsPerCascade[c]) + " anchors but " +
                                          std::to_string(pixels) + " pixel offsets");
            if (featuresUsed_[c] > pixels)
                throw serialization_error(cascadeText(c) + " reads feature pixel " + std::to_string(featuresUsed_[c] - 1) +
                                          " of " + std::to_string(pixels));
            for (unsigned long i = 0; i < 2 * pixels; ++i) position();
        }
    }

    size_t parts_ = 0, shapeValues_ = 0;
    double initialLargest_ = 0, leafSum_ = 0;
    std::vector<unsigned long> featuresUsed_;  // per cascade
};

}  // namespace

void checkDetectorFile(const std::string& bytes) {
    std::istringstream settings(bytes);
    checkScannerSettings(settings);
    std::istringstream in(bytes);
    int version = 0;
    dlib::deserialize(version, in);
    dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
    dlib::deserialize(scanner, in);
    const long dimensions = scanner.get_num_dimensions();
    if (version == 1) {
        checkFilterWeights(in, bytes.size(), dimensions);
        return checkOverlapTest(in);
    }
    checkOverlapTest(in);
    unsigned long filters = 0;
    dlib::deserialize(filters, in);
    if (filters > kMaxFilters) throw serialization_error("implausibly many filters");
    for (unsigned long i = 0; i < filters; ++i) checkFilterWeights(in, bytes.size(), dimensions);
}

void checkPredictorFile(const std::string& bytes) { PredictorWalk(bytes).walk(); }

}  // namespace kadrello::face
