// The tensors of the pair and eye scoring, checked with tiny models written by the test whose outputs
// read chosen elements of their inputs ("probes"), and a scripted landmarker.
#include "plates/scoring_pair.h"

#include "ml/model_error.h"
#include "ml/tflite_model.h"
#include "plates/support/scoring_test_models.h"
#include "render/image_io.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <map>

namespace kadrello::plates {
namespace {

namespace fs = std::filesystem;
using kadrello::test::TempDir;

// A model whose output row u reads the image element imageProbes[u] plus the landmark element
// landmarkProbes[u] plus bias[u].
std::unique_ptr<ml::TfliteModel> probeModel(int height, int width, int n, const std::vector<int>& imageProbes,
                                            const std::vector<int>& landmarkProbes, const std::vector<float>& bias) {
    auto model = ml::TfliteModel::fromBytes(
        test::scoringModelBytes(height, width, n, test::probeRows(height * width, imageProbes),
                                test::probeRows(n, landmarkProbes), bias),
        "probe.tflite");
    model->allocate_tensors();
    return model;
}

// Landmarks scripted per photograph, told apart by the colour of its top-left pixel (as RGB).
class ScriptedLandmarker final : public ScoringLandmarker {
public:
    std::map<int, std::optional<std::vector<float>>> byRed;
    mutable std::vector<cv::Size> seenSizes;
    mutable std::vector<cv::Vec3b> seenFirstPixels;

    std::optional<std::vector<float>> landmarks(const cv::Mat& rgb) const override {
        seenSizes.push_back(rgb.size());
        seenFirstPixels.push_back(rgb.at<cv::Vec3b>(0, 0));
        return byRed.at(rgb.at<cv::Vec3b>(0, 0)[0]);
    }
};

std::vector<float> ramp(float start) {
    std::vector<float> v(kLandmarkValues);
    for (int i = 0; i < kLandmarkValues; ++i) v[i] = start + static_cast<float>(i);
    return v;
}

class PairScoring : public ::testing::Test {
protected:
    void SetUp() override {
        // Different sizes and proportions; the left one grey 51, the right one pure red (grey 76).
        cv::imwrite((dir / "left.png").string(), cv::Mat(472, 354, CV_8UC3, cv::Scalar(51, 51, 51)));
        cv::imwrite((dir / "right.png").string(), cv::Mat(300, 600, CV_8UC3, cv::Scalar(0, 0, 255)));
        landmarker->byRed = {{51, ramp(1000)}, {255, ramp(5000)}};
        // Pair: [0][0] = image (row 300, column 20) + landmarks[1]; [0][1] = image (row 10, column 400) +
        // landmarks[1434 + 2]. A pair image stacked instead of side by side swaps what these two read.
        pair = probeModel(512, 512, 2 * kLandmarkValues, {300 * 512 + 20, 10 * 512 + 400}, {1, kLandmarkValues + 2},
                          {0, 0});
        // Eye: [0][0] is never read; [0][1] = image (row 200, column 10) + landmarks[1433].
        eye = probeModel(256, 256, kLandmarkValues, {0, 200 * 256 + 10}, {0, kLandmarkValues - 1}, {777, 0});
    }

    ScoringModels models() {
        return ScoringModels(
            [this] {
                ++landmarkerMade;
                return landmarker;
            },
            [this] {
                ++eyeMade;
                return eye;
            });
    }

    TempDir dir;
    std::shared_ptr<ScriptedLandmarker> landmarker = std::make_shared<ScriptedLandmarker>();
    std::unique_ptr<ml::TfliteModel> pair;
    std::shared_ptr<ml::TfliteModel> eye;
    int landmarkerMade = 0, eyeMade = 0;
};

constexpr float kGrey51 = 51.0f / 255.0f;
constexpr float kGrey76 = 76.0f / 255.0f;

TEST_F(PairScoring, EachSideGetsItsOwnHalfLandmarksAndEyePoint) {
    ScoringModels shared = models();
    const PairScores s = ai_detect(dir / "left.png", dir / "right.png", *pair, shared);
    EXPECT_NEAR(s.leftFace, kGrey51 + 1001, 1e-3);
    EXPECT_NEAR(s.rightFace, kGrey76 + 5002, 1e-3);
    EXPECT_NEAR(s.leftEye, kGrey51 + 1000 + kLandmarkValues - 1, 1e-3);
    EXPECT_NEAR(s.rightEye, kGrey76 + 5000 + kLandmarkValues - 1, 1e-3);
    // The landmarker sees each photograph whole, in RGB.
    EXPECT_EQ(landmarker->seenSizes, (std::vector<cv::Size>{{354, 472}, {600, 300}}));
    EXPECT_EQ(landmarker->seenFirstPixels[1], cv::Vec3b(255, 0, 0));

    const PairScores swapped = ai_detect(dir / "right.png", dir / "left.png", *pair, shared);
    EXPECT_NEAR(swapped.leftFace, kGrey76 + 5001, 1e-3);
    EXPECT_NEAR(swapped.rightFace, kGrey51 + 1002, 1e-3);
    EXPECT_DOUBLE_EQ(swapped.leftEye, s.rightEye);
    EXPECT_DOUBLE_EQ(swapped.rightEye, s.leftEye);
    // Made on the first call and kept.
    EXPECT_EQ(landmarkerMade, 1);
    EXPECT_EQ(eyeMade, 1);
}

TEST_F(PairScoring, AMemoMeasuresEachCropOnceWithTheSameScores) {
    ScoringModels shared = models();
    const PairScores plain = ai_detect(dir / "left.png", dir / "right.png", *pair, shared);
    landmarker->seenSizes.clear();
    CropMemo memo;
    for (int i = 0; i < 2; ++i) {
        const PairScores remembered = ai_detect(dir / "left.png", dir / "right.png", *pair, shared, &memo);
        EXPECT_EQ(remembered.leftFace, plain.leftFace);
        EXPECT_EQ(remembered.rightFace, plain.rightFace);
        EXPECT_EQ(remembered.leftEye, plain.leftEye);
        EXPECT_EQ(remembered.rightEye, plain.rightEye);
    }
    const PairScores swapped = ai_detect(dir / "right.png", dir / "left.png", *pair, shared, &memo);
    EXPECT_EQ(swapped.leftEye, plain.rightEye);
    EXPECT_EQ(landmarker->seenSizes.size(), 2u);
}

TEST_F(PairScoring, AFaceTheLandmarkerMissesHasZeroLandmarksAndEyePointZero) {
    landmarker->byRed[255] = std::nullopt;
    ScoringModels shared = models();
    const PairScores s = ai_detect(dir / "left.png", dir / "right.png", *pair, shared);
    EXPECT_NEAR(s.rightFace, kGrey76, 1e-6);
    EXPECT_EQ(s.rightEye, 0.0);
    EXPECT_NEAR(s.leftEye, kGrey51 + 1000 + kLandmarkValues - 1, 1e-3);
}

TEST_F(PairScoring, AnUnreadablePhotographFailsBeforeAnyModelIsMade) {
    kadrello::test::writeFile(dir / "broken.jpg", "not a picture");
    ScoringModels shared = models();
    EXPECT_THROW(ai_detect(dir / "left.png", dir / "broken.jpg", *pair, shared), render::ImageFileError);
    EXPECT_EQ(landmarkerMade, 0);
    EXPECT_EQ(eyeMade, 0);
    EXPECT_TRUE(landmarker->seenSizes.empty());
}

TEST_F(PairScoring, ModelsOfOtherShapesAreRefusedNamingTheFile) {
    ScoringModels shared = models();
    // The eye model in the place of the pair model: its inputs are 256 × 256 and 1434 long.
    try {
        ai_detect(dir / "left.png", dir / "right.png", *eye, shared);
        FAIL() << "no error";
    } catch (const ml::ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("probe.tflite"), std::string::npos) << e.what();
    }
    // A pair model with a single output value.
    auto narrow = probeModel(512, 512, 2 * kLandmarkValues, {0}, {0}, {0});
    EXPECT_THROW(ai_detect(dir / "left.png", dir / "right.png", *narrow, shared), ml::ModelError);
}

// A pair model that answers no number for every pair: the choice keeps none of the crops, where it
// kept the first crop and one of 0.4 over one of 0.99.
TEST_F(PairScoring, APairModelAnsweringNoNumberChoosesNoCrop) {
    const std::string bytes = kadrello::test::readFile(kadrello::test::dataFile("plates/pair-model-nan-scores.tflite"));
    const auto nanPair = ml::TfliteModel::fromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), "20231018_108.tflite");
    nanPair->allocate_tensors();
    std::vector<fs::path> crops;
    for (int i = 0; i < 6; ++i) {
        crops.push_back(dir / ("crop" + std::to_string(i) + ".png"));
        cv::imwrite(crops.back().string(), cv::Mat(472, 354, CV_8UC3, cv::Scalar(10, 20, 51)));
    }
    ScoringModels shared = models();
    CropMemo memo;
    const PairScores one = ai_detect(crops[0], crops[1], *nanPair, shared, &memo);
    EXPECT_TRUE(std::isnan(one.leftFace) && std::isnan(one.rightFace));
    EXPECT_TRUE(ai_choice(2, crops, [&](const fs::path& l, const fs::path& r) {
                    return ai_detect(l, r, *nanPair, shared, &memo);
                }).empty());
}

TEST(ScoringImages, StretchedGreyHalvesSideBySideScaledToOne) {
    cv::Mat topDarkBottomLight(472, 354, CV_8UC3, cv::Scalar::all(0));
    topDarkBottomLight.rowRange(236, 472).setTo(cv::Scalar::all(255));
    const cv::Mat wide(100, 900, CV_8UC3, cv::Scalar::all(204));
    const cv::Mat pair = pairImage(topDarkBottomLight, wide);
    ASSERT_EQ(pair.size(), cv::Size(512, 512));
    ASSERT_EQ(pair.type(), CV_32FC1);
    EXPECT_EQ(pair.at<float>(100, 20), 0.0f);
    EXPECT_EQ(pair.at<float>(400, 20), 1.0f);
    EXPECT_EQ(pair.at<float>(400, 255), 1.0f);
    EXPECT_EQ(pair.at<float>(100, 256), 204.0f / 255.0f);
    EXPECT_EQ(pair.at<float>(400, 511), 204.0f / 255.0f);

    const cv::Mat eyeOfFirst = eyeImage(topDarkBottomLight);
    ASSERT_EQ(eyeOfFirst.size(), cv::Size(256, 256));
    EXPECT_EQ(eyeOfFirst.at<float>(50, 10), 0.0f);
    EXPECT_EQ(eyeOfFirst.at<float>(200, 250), 1.0f);
}

TEST(MeshStandIn, GivesAllLandmarksOfARealPortraitInFractionsOfTheImage) {
    const fs::path photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    if (!fs::exists(photo)) GTEST_SKIP() << "python3-skimage is not installed";
    cv::Mat rgb;
    cv::cvtColor(cv::imread(photo.string()), rgb, cv::COLOR_BGR2RGB);
    const auto landmarker = meshStandInLandmarker();
    const auto values = landmarker->landmarks(rgb);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), static_cast<size_t>(kLandmarkValues));
    for (int i = 0; i < kLandmarkCount; ++i) {
        EXPECT_GT((*values)[3 * i], 0.0f);
        EXPECT_LT((*values)[3 * i], 1.0f);
        EXPECT_GT((*values)[3 * i + 1], 0.0f);
        EXPECT_LT((*values)[3 * i + 1], 1.0f);
    }
    // The pupils, marked by hand at (204, 101) and (247, 102) of the 512 × 512 image: the iris of the
    // subject's right eye comes first and lies on the image's left.
    const cv::Point2f rightIris((*values)[3 * 468], (*values)[3 * 468 + 1]);
    const cv::Point2f leftIris((*values)[3 * 473], (*values)[3 * 473 + 1]);
    EXPECT_LT(cv::norm(rightIris - cv::Point2f(204 / 512.f, 101 / 512.f)), 0.01);
    EXPECT_LT(cv::norm(leftIris - cv::Point2f(247 / 512.f, 102 / 512.f)), 0.01);

    EXPECT_FALSE(landmarker->landmarks(cv::Mat(472, 354, CV_8UC3, cv::Scalar::all(190))));
}

}  // namespace
}  // namespace kadrello::plates
