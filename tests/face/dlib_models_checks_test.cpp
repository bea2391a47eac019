// Damaged dlib model files that dlib itself would read and then index or scale out of bounds with:
// each is a small working model changed in one field, and must be refused by the check for that field,
// with its reason in the error. A working model passes and predicts or detects.
#include "face/dlib_models.h"
#include "face/head_frame.h"
#include "face/image_ops.h"
#include "face/standins.h"
#include "face/support/fakes.h"
#include "face/support/synthetic_faces.h"
#include "support/test_support.h"

#include <dlib/opencv/cv_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

namespace kadrello::face {
namespace {

namespace fs = std::filesystem;
using kadrello::test::TempDir;

// The fields of a shape-predictor file in dlib's order, so that a test can spoil any one of them.
struct PredictorFields {
    dlib::matrix<float, 0, 1> initialShape;
    std::vector<std::vector<dlib::impl::regression_tree>> forests;
    std::vector<std::vector<unsigned long>> anchors;
    std::vector<std::vector<dlib::vector<float, 2>>> offsets;
    std::optional<unsigned long> firstTreeSplitCount;  // written in place of the first tree's own count

    static PredictorFields of(const dlib::shape_predictor& predictor) {
        std::stringstream bytes;
        dlib::serialize(predictor, bytes);
        int version = 0;
        PredictorFields fields;
        dlib::deserialize(version, bytes);
        dlib::deserialize(fields.initialShape, bytes);
        dlib::deserialize(fields.forests, bytes);
        dlib::deserialize(fields.anchors, bytes);
        dlib::deserialize(fields.offsets, bytes);
        return fields;
    }

    std::string bytes() const {
        std::ostringstream out;
        dlib::serialize(1, out);
        dlib::serialize(initialShape, out);
        dlib::serialize(forests.size(), out);
        for (const auto& forest : forests) {
            dlib::serialize(forest.size(), out);
            for (const auto& tree : forest) {
                const bool first = &forest == &forests.front() && &tree == &forest.front();
                dlib::serialize(first && firstTreeSplitCount ? *firstTreeSplitCount : tree.splits.size(), out);
                for (const auto& split : tree.splits) serialize(split, out);  // a friend of the split, found by its type
                dlib::serialize(tree.leaf_values, out);
            }
        }
        dlib::serialize(anchors, out);
        dlib::serialize(offsets, out);
        return out.str();
    }
};

std::string loadError(const fs::path& file, const std::function<void(const fs::path&)>& load) {
    try {
        load(file);
    } catch (const ModelLoadError& e) {
        return e.what();
    }
    return "loaded";
}

void loadPredictor(const fs::path& file) { DlibFramePredictor::load(file); }
void loadDetector(const fs::path& file) { DlibFileDetector::load(file); }

// The file `name` of `bytes`, loaded with `load`: refused (by its trial, whose child meets the check
// first) with an error naming it and giving `reason`.
void expectRefused(const std::string& bytes, const char* name, void (*load)(const fs::path&), const char* reason) {
    TempDir dir;
    kadrello::test::writeFile(dir / name, bytes);
    const std::string error = loadError(dir / name, load);
    EXPECT_EQ(error.rfind(std::string(name) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(reason), std::string::npos) << error;
}

// A working model's fields with one spoiled by `spoil`, and the reason its check gives.
template <typename Fields>
struct Spoiled {
    const char* name;
    std::function<void(Fields&)> spoil;
    const char* reason;
};

template <typename Fields>
void PrintTo(const Spoiled<Fields>& c, std::ostream* out) {
    *out << c.name;
}

using SpoiledPredictor = Spoiled<PredictorFields>;

class DamagedPredictor : public ::testing::TestWithParam<SpoiledPredictor> {};

TEST_P(DamagedPredictor, IsRefusedByTheCheckOfItsOneFault) {
    PredictorFields fields = PredictorFields::of(test::tinyModels().frame);
    GetParam().spoil(fields);
    expectRefused(fields.bytes(), "my_predictor_waku.dat", loadPredictor, GetParam().reason);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPredictor,
    ::testing::Values(
        SpoiledPredictor{"split_reads_a_pixel_its_cascade_lacks",
                         [](PredictorFields& f) { f.forests[1][2].splits[0].idx2 = f.offsets[1].size(); },
                         "cascade 1 reads feature pixel"},
        SpoiledPredictor{"tree_without_its_last_leaf", [](PredictorFields& f) { f.forests[0][3].leaf_values.pop_back(); },
                         "leaves for 7 splits, not one more"},
        SpoiledPredictor{"leaf_of_another_size",
                         [](PredictorFields& f) { f.forests[2][0].leaf_values[1] = dlib::zeros_matrix<float>(6, 1); },
                         "a leaf has 6 values, the shape 8"},
        SpoiledPredictor{"leaf_of_more_values",
                         [](PredictorFields& f) { f.forests[1][2].leaf_values[0] = dlib::zeros_matrix<float>(10, 1); },
                         "a leaf has 10 values, the shape 8"},
        SpoiledPredictor{"fewer_anchor_sets_than_cascades", [](PredictorFields& f) { f.anchors.pop_back(); },
                         "6 cascades but 5 sets of anchors"},
        SpoiledPredictor{"fewer_offset_sets_than_cascades", [](PredictorFields& f) { f.offsets.pop_back(); },
                         "6 cascades but 5 sets of pixel offsets"},
        SpoiledPredictor{"fewer_offsets_than_anchors", [](PredictorFields& f) { f.offsets[3].pop_back(); },
                         "cascade 3 has"},
        SpoiledPredictor{"anchor_beyond_the_parts", [](PredictorFields& f) { f.anchors[4][7] = 4; },
                         "cascade 4 anchors a pixel at part 4 of 4"},
        SpoiledPredictor{"leaf_value_not_a_number", [](PredictorFields& f) { f.forests[0][0].leaf_values[0](3) = kNaN; },
                         "not a number within"},
        SpoiledPredictor{"offset_far_outside_the_box", [](PredictorFields& f) { f.offsets[0][0].y() = 1e7f; },
                         "not a number within"},
        SpoiledPredictor{"trees_moving_the_shape_far_away",
                         [](PredictorFields& f) {
                             // Each step within the value bound, 300 of them together far beyond it.
                             auto tree = f.forests[0][0];
                             for (auto& leaf : tree.leaf_values) leaf = dlib::ones_matrix<float>(8, 1) * 3.9f;
                             f.forests[0].assign(300, tree);
                         },
                         "the trees move the shape up to 1"},
        SpoiledPredictor{"initial_frame_ten_box_widths_across",
                         [](PredictorFields& f) { f.initialShape = f.initialShape * 10.0f; },
                         "not a number within 4"},
        SpoiledPredictor{"leaf_step_of_five_box_widths",
                         [](PredictorFields& f) { f.forests[2][1].leaf_values[3](0) = -5.0f; },
                         "a shape value is -5"},
        SpoiledPredictor{"initial_shape_in_one_point",
                         [](PredictorFields& f) { f.initialShape = dlib::ones_matrix<float>(8, 1) * 0.5f; },
                         "the initial shape's parts all lie in one place"},
        SpoiledPredictor{"initial_shape_of_half_a_part",
                         [](PredictorFields& f) { f.initialShape = dlib::zeros_matrix<float>(7, 1); },
                         "the initial shape has 7 values"},
        SpoiledPredictor{"cascades_beyond_any_trained_predictor",
                         [](PredictorFields& f) {
                             f.forests.resize(1001);
                             f.anchors.resize(1001);
                             f.offsets.resize(1001);
                         },
                         "the predictor has 1001 cascades, more than 1000"},
        SpoiledPredictor{"count_beyond_the_file",
                         [](PredictorFields& f) { f.firstTreeSplitCount = 1ul << 40; }, "a count exceeds the file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file that the spoiled ones start from is sound: the spoiling alone makes them fail.
TEST(DamagedPredictor, TheUnspoiledFileLoadsAndPredicts) {
    TempDir dir;
    kadrello::test::writeFile(dir / "waku.dat", PredictorFields::of(test::tinyModels().frame).bytes());
    const auto predictor = DlibFramePredictor::load(dir / "waku.dat");
    const test::Cartoon portrait = test::drawCartoon({520, 560}, 265, 245, 195);
    const FrameCorners corners = predictor->predict(bgrToRgb(portrait.bgr), portrait.face);
    EXPECT_NEAR(corners.leftTop.x(), portrait.frame.leftTop.x(), 0.05 * portrait.face.width());
}

// A predictor inside every bound of the file whose trees together move the frame some 390 face boxes
// away: the head frame search takes the photograph for one without a face instead of cutting it.
TEST(DamagedPredictor, OneWithinTheFileBoundsWhoseFrameMissesThePhotographFindsNoFace) {
    PredictorFields fields = PredictorFields::of(test::tinyModels().frame);
    auto tree = fields.forests[0][0];
    for (auto& leaf : tree.leaf_values) leaf = dlib::ones_matrix<float>(8, 1) * 3.9f;
    fields.forests[0].assign(100, tree);
    TempDir dir;
    kadrello::test::writeFile(dir / "waku.dat", fields.bytes());
    const auto predictor = DlibFramePredictor::load(dir / "waku.dat");

    ModelFactories factories;
    factories.detectors = [] {
        return std::make_shared<test::FunctionDetectors>([](const cv::Mat&) { return std::vector<Detection>{}; });
    };
    factories.segmenter = [] { return std::make_shared<KeepBackground>(); };
    FaceModels models(factories);
    HeadFrameSearch frames(models, test::scriptedUniform({}));
    const test::Cartoon portrait = test::drawCartoon({520, 560}, 265, 245, 195);
    EXPECT_FALSE(frames.placementOrNone(bgrToRgb(portrait.bgr), portrait.face, *predictor, "/p/w.jpg", false));
}

// A predictor of as many cascades as the check allows (the ones beyond the trained six left empty) loads.
TEST(DamagedPredictor, ACascadeCountAtTheLimitLoads) {
    PredictorFields fields = PredictorFields::of(test::tinyModels().frame);
    fields.forests.resize(1000);
    fields.anchors.resize(1000);
    fields.offsets.resize(1000);
    TempDir dir;
    kadrello::test::writeFile(dir / "waku.dat", fields.bytes());
    EXPECT_EQ(loadError(dir / "waku.dat", loadPredictor), "loaded");
}

// Predictors that dlib reads and then reads out of bounds with at their first prediction.
TEST(DamagedPredictor, ThoseThatCrashedThePredictionAreRefused) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {{"predictor-split-index-out-of-range.dat", "a split reads feature pixel 1073741824"},
                 {"predictor-one-leaf-for-one-split.dat", "a tree has 1 leaves for 1 splits"},
                 {"predictor-two-cascades-one-anchor-set.dat", "2 cascades but 1 sets of anchors"}};
    for (const auto& c : cases) {
        const std::string error = loadError(kadrello::test::dataFile(std::string("face/") + c.file), loadPredictor);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.file << ": " << error;
    }
}

TEST(DamagedPredictor, AFrameTenBoxWidthsAcrossIsRefused) {
    const std::string error =
        loadError(kadrello::test::dataFile("face/predictor-frame-ten-box-widths-across.dat"), loadPredictor);
    EXPECT_NE(error.find("not a number within 4"), std::string::npos) << error;
}

// dlib's own 68-point predictor (about 100 MB, from Debian's libdlib-data) passes every check: the limits
// leave a trained predictor far inside them.
TEST(DamagedPredictor, DlibsTrainedPredictorPasses) {
    const fs::path file = "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";
    if (!fs::exists(file)) GTEST_SKIP() << "libdlib-data is not installed";
    EXPECT_EQ(readShapePredictor(file).num_parts(), 68u);
}

// A detector file written field by field from a working detector, one field spoiled.
struct DetectorFields {
    HogDetector::image_scanner_type scanner;
    dlib::test_box_overlap overlap;
    std::optional<std::pair<double, double>> overlapShares;  // written instead of the test (dlib asserts their range)
    dlib::matrix<double, 0, 1> weights;
    std::optional<unsigned> upsampling;
    std::optional<long> weightColumns;  // a 1 × n weight matrix header of this many columns instead of the weights
    int version = 2;  // dlib's first layout (1) has one filter, and the overlap test after it

    explicit DetectorFields(const HogDetector& detector)
        : overlap(detector.get_overlap_tester()), weights(detector.get_w()) {
        scanner.copy_configuration(detector.get_scanner());
    }

    std::string bytes() const {
        std::ostringstream out;
        dlib::serialize(version, out);
        dlib::serialize(scanner, out);
        if (version == 1) {
            writeWeights(out);
            writeOverlap(out);
        } else {
            writeOverlap(out);
            dlib::serialize(1ul, out);
            writeWeights(out);
        }
        if (upsampling) {
            dlib::serialize(1, out);
            dlib::serialize(*upsampling, out);
        }
        return out.str();
    }

    void writeOverlap(std::ostream& out) const {
        if (overlapShares) {
            dlib::serialize(overlapShares->first, out);
            dlib::serialize(overlapShares->second, out);
        } else {
            dlib::serialize(overlap, out);
        }
    }

    void writeWeights(std::ostream& out) const {
        if (weightColumns) {  // dlib writes a matrix's sizes negated
            dlib::serialize(-1L, out);
            dlib::serialize(-*weightColumns, out);
            for (long i = 0; i < weights.size(); ++i) dlib::serialize(weights(i), out);
        } else {
            dlib::serialize(weights, out);
        }
    }
};

using SpoiledDetector = Spoiled<DetectorFields>;

class DamagedDetector : public ::testing::TestWithParam<SpoiledDetector> {};

TEST_P(DamagedDetector, IsRefusedByTheCheckOfItsOneFault) {
    DetectorFields fields(test::tinyModels().mouth);
    GetParam().spoil(fields);
    expectRefused(fields.bytes(), "kuchi_obj.dat", loadDetector, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDetector,
    ::testing::Values(
        // Detection reads the threshold as the weight after the filters'.
        SpoiledDetector{"weights_without_the_threshold",
                        [](DetectorFields& f) { f.weights = dlib::rowm(f.weights, dlib::range(0, f.weights.size() - 2)); },
                        "the filter weights are fewer than the scanner needs"},
        SpoiledDetector{"weight_not_a_number", [](DetectorFields& f) { f.weights(17) = std::nan(""); },
                        "a filter weight is not a number"},
        SpoiledDetector{"pyramid_without_end", [](DetectorFields& f) { f.scanner.set_max_pyramid_levels(1ul << 40); },
                        "pyramid levels, more than 1000"},
        SpoiledDetector{"pyramid_one_level_too_deep", [](DetectorFields& f) { f.scanner.set_max_pyramid_levels(1001); },
                        "1001 pyramid levels, more than 1000"},
        // One row of more columns than the bytes after it could hold.
        SpoiledDetector{"weight_columns_beyond_the_file", [](DetectorFields& f) { f.weightColumns = 1L << 40; },
                        "the filter weights exceed the file"},
        // A scanner saved after it scanned an image keeps that image's features.
        SpoiledDetector{"scanner_with_an_image_in_it",
                        [](DetectorFields& f) {
                            dlib::array2d<unsigned char> image(64, 64);
                            for (long r = 0; r < image.nr(); ++r)
                                for (long c = 0; c < image.nc(); ++c) image[r][c] = static_cast<unsigned char>(r * c);
                            f.scanner.load(image);
                        },
                        "the scanner holds image features"},
        SpoiledDetector{"upsampled_three_times", [](DetectorFields& f) { f.upsampling = 3; },
                        "it upsamples 3 times, more than 2"},
        // Boxes side by side are all kept: on a flat picture, hundreds of thousands compared pairwise.
        SpoiledDetector{"overlap_test_that_never_suppresses",
                        [](DetectorFields& f) { f.overlap = dlib::test_box_overlap(1, 1); },
                        "the box-overlap test (shares 1 and 1) never suppresses a box"},
        SpoiledDetector{"overlap_test_that_never_suppresses_in_the_first_layout",
                        [](DetectorFields& f) {
                            f.version = 1;
                            f.overlap = dlib::test_box_overlap(1, 1);
                        },
                        "the box-overlap test (shares 1 and 1) never suppresses a box"},
        SpoiledDetector{"overlap_share_not_a_number",
                        [](DetectorFields& f) { f.overlapShares = {std::nan(""), 0.5}; },
                        "not numbers from 0 to 1"},
        SpoiledDetector{"overlap_share_beyond_one", [](DetectorFields& f) { f.overlapShares = {0.5, 1.5}; },
                        "not numbers from 0 to 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The plate detector found in review that fires on every window of a white picture and suppresses none
// of them: its file check refuses it before dlib reads it, whatever its trial would make of it.
TEST(DamagedDetector, ThePlateDetectorThatNeverSuppressesIsRefusedByItsFileCheck) {
    const std::string bytes = kadrello::test::readFile(kadrello::test::dataFile("face/plate-detector-never-suppresses.dat"));
    try {
        DlibFileDetector::fromBytes(bytes, "plate_obj.dat");
        FAIL() << "loaded";
    } catch (const ModelLoadError& e) {
        EXPECT_NE(std::string(e.what()).find("the box-overlap test (shares 1 and 1) never suppresses a box"),
                  std::string::npos) << e.what();
    }
}

// One share of 1 alone still suppresses: by the other share, boxes that overlap by more than it.
TEST(DamagedDetector, AnOverlapTestWithOneShareBelowOneLoads) {
    for (const auto& [union_, covered] : {std::pair{1.0, 0.5}, std::pair{0.5, 1.0}}) {
        DetectorFields fields(test::tinyModels().mouth);
        fields.overlap = dlib::test_box_overlap(union_, covered);
        EXPECT_NO_THROW(DlibFileDetector::fromBytes(fields.bytes(), "kuchi_obj.dat")) << union_ << ", " << covered;
    }
}

TEST(DamagedDetector, TheUnspoiledFileLoadsAndDetects) {
    DetectorFields fields(test::tinyModels().mouth);
    fields.upsampling = 1;
    TempDir dir;
    kadrello::test::writeFile(dir / "kuchi_obj.dat", fields.bytes());
    const test::Cartoon portrait = test::drawCartoon({260, 280}, 125, 130, 110);
    EXPECT_EQ(DlibFileDetector::load(dir / "kuchi_obj.dat")->detect(bgrToRgb(portrait.bgr)).size(), 1u);
}

// Up to the cap a detection is dlib's own, box for box; beyond it only the surest boxes meet the overlap
// filter. A detector of weights −1 and threshold −0.5 fires on every window of a white picture, whose
// features are all 0; a test of shares 0.99 keeps the boxes of one level side by side.
TEST(DamagedDetector, ADetectionIsDlibsOwnUpToTheCapOfItsBoxes) {
    const HogDetector& mouth = test::tinyModels().mouth;
    const test::Cartoon portrait = test::drawCartoon({520, 560}, 250, 260, 190);
    const cv::Mat rgb = bgrToRgb(portrait.bgr);
    const std::vector<dlib::rectangle> dlibs =
        dlib::evaluate_detectors(std::vector<HogDetector>{mouth}, dlib::cv_image<dlib::rgb_pixel>(rgb));
    ASSERT_FALSE(dlibs.empty());
    EXPECT_EQ(DlibFileDetector(mouth, 0).detect(rgb), dlibs);

    DetectorFields fields(mouth);
    fields.weights = dlib::ones_matrix<double>(fields.weights.size(), 1) * -1.0;
    fields.weights(fields.weights.size() - 1) = -0.5;
    fields.overlap = dlib::test_box_overlap(0.99, 0.99);
    const auto everywhere = DlibFileDetector::fromBytes(fields.bytes(), "plate_obj.dat");
    const cv::Mat white(600, 800, CV_8UC3, cv::Scalar::all(255));
    const auto found = everywhere->detect(white);
    EXPECT_GT(found.size(), 100u);
    EXPECT_LE(found.size(), kMaxBoxesPerDetection);
}

}  // namespace
}  // namespace kadrello::face
