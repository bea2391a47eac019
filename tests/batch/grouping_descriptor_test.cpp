// Describing a photograph for the grouping: the brightness test, and the descriptor computed with model
// files of the expected kinds written by the test (a random network of the real type).
#include "batch/grouping_descriptor.h"

#include "batch/grouping_network_bytes.h"
#include "batch/grouping_persons.h"
#include "batch/support/grouping_models.h"
#include "face/dlib_models.h"
#include "ml/model_error.h"
#include "ml/model_trial.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kadrello::batch {
namespace {

using kadrello::test::TempDir;

struct BrightnessCase {
    const char* name;
    std::vector<cv::Vec3b> pixels;  // BGR
    double percentile;
    bool dark;
};

std::vector<cv::Vec3b> repeated(cv::Vec3b pixel, int n) { return std::vector<cv::Vec3b>(n, pixel); }

std::vector<cv::Vec3b> greyRamp(int n, int step) {
    std::vector<cv::Vec3b> out;
    for (int i = 0; i < n; ++i) out.push_back(cv::Vec3b::all(static_cast<uint8_t>(i * step)));
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
}

void PrintTo(const BrightnessCase& c, std::ostream* os) { *os << c.name; }

class Brightness : public ::testing::TestWithParam<BrightnessCase> {};

TEST_P(Brightness, NinetyFifthPercentileOfTheLargestChannel) {
    const BrightnessCase& c = GetParam();
    const cv::Mat image = cv::Mat(c.pixels, true).reshape(3, 1);
    EXPECT_NEAR(brightness95(image), c.percentile, 1e-9);
    EXPECT_EQ(tooDarkForGrouping(image), c.dark);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Brightness,
    ::testing::Values(BrightnessCase{"Grey119IsDark", repeated(cv::Vec3b::all(119), 10), 119, true},
                      BrightnessCase{"Grey120IsNot", repeated(cv::Vec3b::all(120), 10), 120, false},
                      // Blue alone counts: the value channel is the largest of the three.
                      BrightnessCase{"BlueCounts", repeated(cv::Vec3b(200, 0, 0), 10), 200, false},
                      BrightnessCase{"RedCounts", repeated(cv::Vec3b(0, 10, 130), 10), 130, false},
                      // 20 levels 0, 10, …, 190: position 0.95 × 19 = 18.05 lies between 180 and 190.
                      BrightnessCase{"LinearBetweenNeighbours", greyRamp(20, 10), 180.5, false},
                      // 0.95 × 99 = 94.05: a[94] = 0 and a[95] = 255.
                      BrightnessCase{"FewBrightPixels",
                                     [] {
                                         auto p = repeated(cv::Vec3b::all(0), 95);
                                         auto b = repeated(cv::Vec3b::all(255), 5);
                                         p.insert(p.begin(), b.begin(), b.end());
                                         return p;
                                     }(),
                                     0.05 * 255, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A face-like picture: a light oval with dark eyes and mouth on a textured background.
cv::Mat drawnFace(cv::Size size, cv::Point centre, uint64_t seed) {
    cv::Mat image(size, CV_8UC3);
    cv::randu(image, cv::Scalar::all(40), cv::Scalar::all(90));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> tone(150, 230);
    cv::ellipse(image, centre, {60, 80}, 0, 0, 360, cv::Scalar(tone(random), tone(random), tone(random)), -1);
    cv::circle(image, centre + cv::Point(-25, -20), 9, cv::Scalar::all(30), -1);
    cv::circle(image, centre + cv::Point(25, -20), 9, cv::Scalar::all(30), -1);
    cv::ellipse(image, centre + cv::Point(0, 35), {22, 8}, 0, 0, 360, cv::Scalar(40, 40, 150), -1);
    return image;
}

dlib::rectangle boxAround(cv::Point centre) { return dlib::centered_rect(dlib::point(centre.x, centre.y), 130, 130); }

class Descriptors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TempDir;
        test::writeGroupingModels(folder->path());
        models = DescriptorModels::load(folder->path()).release();
    }
    static void TearDownTestSuite() {
        delete models;
        delete folder;
    }
    static TempDir* folder;
    static DescriptorModels* models;
};
TempDir* Descriptors::folder = nullptr;
DescriptorModels* Descriptors::models = nullptr;

TEST_F(Descriptors, SameFaceSameDescriptorWhereverItStandsOtherFaceOtherDescriptor) {
    const cv::Mat a = drawnFace({400, 500}, {200, 220}, 1);
    const FaceDescription first = models->describe(a, boxAround({200, 220}));
    ASSERT_EQ(first.chip.size(), cv::Size(150, 150));
    ASSERT_EQ(first.chip.type(), CV_8UC3);
    double norm = 0;
    for (double v : first.descriptor) norm += v * v;
    EXPECT_GT(norm, 0.0);

    // The same picture moved by whole pixels, with its face box: the landmarks move with the box, so
    // the chip and the descriptor are the same.
    cv::Mat moved(500, 460, CV_8UC3, cv::Scalar::all(0));
    a.copyTo(moved(cv::Rect(37, 0, 400, 500)));
    const FaceDescription again = models->describe(moved, boxAround({237, 220}));
    EXPECT_EQ(cv::norm(first.chip, again.chip, cv::NORM_INF), 0.0);
    EXPECT_EQ(descriptorDistance(first.descriptor, again.descriptor), 0.0);

    const cv::Mat b = drawnFace({400, 500}, {200, 220}, 2);
    EXPECT_GT(descriptorDistance(first.descriptor, models->describe(b, boxAround({200, 220})).descriptor), 0.0);
}

TEST_F(Descriptors, TheChipIsRgb) {
    const cv::Mat red(300, 300, CV_8UC3, cv::Scalar(0, 0, 255));
    const FaceDescription d = models->describe(red, boxAround({150, 150}));
    EXPECT_EQ(d.chip.at<cv::Vec3b>(75, 75), cv::Vec3b(255, 0, 0));
}

TEST_F(Descriptors, APhotographIsDescribedOnlyWithAFaceBoxAndABrightEnoughCrop) {
    const cv::Mat face = drawnFace({400, 500}, {200, 220}, 1);
    const cv::Mat bright(472, 354, CV_8UC3, cv::Scalar::all(120));
    const cv::Mat dark(472, 354, CV_8UC3, cv::Scalar::all(119));
    // Trimmed without a face: no box to place the landmarks in.
    EXPECT_FALSE(describeLoadedPhoto("a.jpg", face, std::nullopt, bright, *models));
    EXPECT_FALSE(describeLoadedPhoto("a.jpg", face, boxAround({200, 220}), dark, *models));
    const auto photo = describeLoadedPhoto("a.jpg", face, boxAround({200, 220}), bright, *models);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->file, "a.jpg");
    EXPECT_EQ(photo->cutImg.data, bright.data);
    EXPECT_EQ(photo->landmarks, models->describe(face, boxAround({200, 220})).descriptor);
}

TEST(DescriptorFiles, MissingOrWrongFilesAreRefusedNamingTheFile) {
    TempDir dir;
    const auto failure = [&]() -> std::string {
        try {
            DescriptorModels::load(dir.path());
        } catch (const face::ModelLoadError& e) {
            return e.what();
        }
        return "";
    };
    EXPECT_NE(failure().find(kFaceRecognitionFile), std::string::npos);
    test::writeGroupingModels(dir.path());
    std::filesystem::remove(dir / kFivePointFile);
    EXPECT_NE(failure().find(kFivePointFile), std::string::npos);
    test::writeLandmarkModel(dir / kFivePointFile, 4);
    EXPECT_NE(failure().find(kFivePointFile), std::string::npos);
    kadrello::test::writeFile(dir / kFaceRecognitionFile, "not a network");
    test::writeLandmarkModel(dir / kFivePointFile, 5);
    EXPECT_NE(failure().find(kFaceRecognitionFile), std::string::npos);
}

// A network whose first convolution claims a negative sample count: dlib, reading it unchecked, writes
// through a null pointer. The walk before dlib's read refuses it, in the trial's child as in the
// program, so that the run-start check names the file and the reason rather than a crash.
TEST(DescriptorFiles, ADamagedNetworkIsRefusedByItsCheckBeforeDlibReadsIt) {
    TempDir dir;
    test::writeGroupingModels(dir.path());
    std::filesystem::copy_file(kadrello::test::dataFile("face/facerec-net-negative-tensor-dim.dat"), dir / kFaceRecognitionFile,
                               std::filesystem::copy_options::overwrite_existing);
    try {
        DescriptorModels::load(dir.path());
        FAIL() << "loaded";
    } catch (const ml::TrialRefusal& e) {
        EXPECT_EQ(e.refusedFile(), kFaceRecognitionFile);
        EXPECT_EQ(e.fault(), ml::ModelFault::damaged) << e.detail();
        EXPECT_NE(e.detail().find("a tensor size is negative (-4736)"), std::string::npos) << e.detail();
    }
}

// The network check's damaged files are made by cutting a layer's parameters short. A cut that leaves
// every value would write a sound network, and the refusal a test expects of it would never be tried.
TEST(NetworkBytes, ACutOfEveryValueMadeIsRefused) {
    const cv::Mat chip(150, 150, CV_8UC3, cv::Scalar(120, 40, 90));
    struct Case {
        const char* layer;
        ParameterCut cut;
    };
    const Case cases[] = {
        {"descriptor, 128 x 256 weights", {ParameterCut::descriptor, 128 * 256}},
        {"image convolution, 32 x 3 x 7 x 7 weights and 32 biases", {ParameterCut::imageConvolution, 32 * 3 * 7 * 7 + 32}},
    };
    for (const Case& c : cases) {
        try {
            passedNetworkBytes(chip, c.cut);
            ADD_FAILURE() << c.layer << ": cut and written";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find("fewer than the " + std::to_string(c.cut.values) + " values made"),
                      std::string::npos)
                << c.layer << ": " << e.what();
        }
    }
}

// Black and white squares: more contrast than either chip of a network's trial holds.
cv::Mat checkerboard(cv::Size size, int square) {
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x / square + y / square) % 2 ? 255 : 0);
    return image;
}

// With every weight of the top layer w, each of the 128 values of a descriptor is w times the sum of
// what the layer below gives, which grows with the chip's contrast. A w that keeps the trial chips'
// sums below the largest float and takes a checkerboard's past it makes a network that passes its
// trial and describes that photograph with infinities: at use too, it refuses the network by name.
TEST(DescriptorFiles, ANetworkWhoseDescriptorIsNotFiniteAtUseIsRefused) {
    const cv::Mat madeOn(150, 150, CV_8UC3, cv::Scalar(200, 150, 90));
    const cv::Mat photo = checkerboard({400, 400}, 10);
    const dlib::rectangle box = boxAround({200, 200});
    TempDir dir;
    test::writeGroupingModels(dir.path());
    const std::string summing = passedNetworkBytesWithDescriptorWeights(madeOn, 1.0f);
    kadrello::test::writeFile(dir / kFaceRecognitionFile, summing);
    double trialSum = 0;
    for (const cv::Mat& chip : trialChips()) trialSum = std::max(trialSum, describeChipOnce(summing, "sums", chip)[0]);
    const double photoSum = DescriptorModels::load(dir.path())->describe(photo, box).descriptor[0];
    ASSERT_GT(photoSum, 2 * trialSum);

    const double weight = std::numeric_limits<float>::max() / std::sqrt(photoSum * trialSum);
    kadrello::test::writeFile(dir / kFaceRecognitionFile, passedNetworkBytesWithDescriptorWeights(madeOn, float(weight)));
    const auto models = DescriptorModels::load(dir.path());
    try {
        models->describe(photo, box);
        FAIL() << "described";
    } catch (const ml::ModelRefusal& e) {
        EXPECT_EQ(e.file(), kFaceRecognitionFile);
        EXPECT_EQ(e.reason(), kDescriptorNotFiniteReason);
        EXPECT_NE(std::string(e.what()).find("the network's descriptor is not finite: value 0 of 128 is inf"), std::string::npos)
            << e.what();
    }
}

// The trial refuses a network whose descriptors of its two unlike chips lie closer than 1e-4: far
// below any distance between two people's faces (0.42 joins them), far above what a network that
// tells nothing apart gives.
TEST(AlikeTrialDescriptors, AreRefusedBelowADistanceOfOneTenThousandth) {
    struct Case { double distance; bool refused; };
    const Case cases[] = {{0, true}, {1e-6, true}, {0.9e-4, true}, {1.1e-4, false}, {0.42, false}};
    for (const Case& c : cases) {
        Descriptor noise{}, gradient{};
        noise.fill(0.25);
        gradient = noise;
        gradient[17] += c.distance;
        try {
            refuseAlikeDescriptors(noise, gradient, "net.dat");
            EXPECT_FALSE(c.refused) << "not refused at " << c.distance;
        } catch (const ml::ModelRefusal& e) {
            EXPECT_TRUE(c.refused) << "refused at " << c.distance;
            EXPECT_EQ(e.file(), "net.dat");
            EXPECT_EQ(e.reason(), kDescriptorsAlikeReason);
        }
    }
}

TEST(DescriptorDistance, IsEuclidean) {
    Descriptor a{}, b{};
    a[0] = 3;
    b[127] = 4;
    EXPECT_DOUBLE_EQ(descriptorDistance(a, b), 5.0);
}

}  // namespace
}  // namespace kadrello::batch
