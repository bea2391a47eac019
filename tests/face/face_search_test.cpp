// The face search over in-memory photographs with a scripted detector: which turn and tilt it applies,
// what it records per path, and how a record answers later searches at other sizes.
#include "core/errors.h"
#include "face/face_search.h"
#include "face/image_ops.h"
#include "face/locked_cache.h"
#include "face/model_output_checks.h"
#include "face/standins.h"
#include "core/stop_check.h"
#include "face/support/fakes.h"

#include <gtest/gtest.h>

namespace kadrello::face {
namespace {

// Marks every segmented trial with a green bottom row, so the detector can tell orientation trials
// (segmented) from the tries of the final face box (not segmented).
class MarkingBackground final : public BackgroundReplacer {
public:
    cv::Mat greenBackground(const cv::Mat& bgr) const override {
        cv::Mat out = bgr.clone();
        out.row(out.rows - 1).setTo(cv::Scalar(0, 255, 0));
        return out;
    }
};

bool segmented(const cv::Mat& rgb) { return rgb.at<cv::Vec3b>(rgb.rows - 1, rgb.cols / 2) == cv::Vec3b(0, 255, 0); }
bool tilted(const cv::Mat& rgb) { return rgb.at<cv::Vec3b>(0, 0) == cv::Vec3b(255, 255, 255); }

// What the scripted detector sees as a face.
struct FaceRule {
    bool inTrials = true;      // in the orientation trials
    bool inTries = true;       // in the tries of the final box
    bool onlyTilted = false;   // in the final tries, only on a tilted picture
};

class FaceSearchTest : public ::testing::Test {
protected:
    FaceSearchTest()
        : detectors_(std::make_shared<test::FunctionDetectors>([this](const cv::Mat& rgb) { return answer(rgb); })),
          models_(factories()),
          search_(models_, photos_.reader(), [this] { return uniform_(); }) {}

    ModelFactories factories() {
        ModelFactories f;
        f.detectors = [this] { return detectors_; };
        f.predictor = [] { return std::make_shared<HeadFrameStandIn>(); };
        f.segmenter = [] { return std::make_shared<MarkingBackground>(); };
        return f;
    }

    std::vector<Detection> answer(const cv::Mat& rgb) {
        if (!segmented(rgb)) ++boxTries;
        const bool upright = test::quadrantTurn(rgb, true) == 0;
        const bool face = segmented(rgb) ? rule.inTrials : rule.inTries && (!rule.onlyTilted || tilted(rgb));
        if (!upright || !face) return {};
        return {{{rgb.cols / 4 + 1, rgb.rows / 4 + 3, rgb.cols / 2 + 5, rgb.rows / 2 + 7}, 0.9}};
    }

    // A photograph that turn `uprightTurn` makes upright.
    void addPhoto(const std::string& path, int width, int height, int uprightTurn) {
        photos_.add(path, turnQuarter(test::markedPicture(width, height), (4 - uprightTurn) % 4));
    }

    FaceSearchResult find(const std::string& path, FaceSearchOptions options, bool miniMode) {
        return search_.findFaceFromImg(path, options, 1000, 1000, miniMode);
    }

    static FaceSearchOptions batchAt(int quality, std::optional<std::string> orientation = std::string(kOrientationNormal)) {
        FaceSearchOptions o;
        o.speedval = quality;
        o.orientationText = std::move(orientation);
        return o;
    }

    FaceRule rule;
    int boxTries = 0;  // detector runs on pictures that were not segmented
    Uniform01 uniform_ = test::scriptedUniform({}, 0.5);
    std::shared_ptr<test::FunctionDetectors> detectors_;
    test::MemoryPhotos photos_;
    FaceModels models_;
    FaceSearch search_;
};

void expectAligned(const FaceSearchResult& r, int turnShown) {
    EXPECT_EQ(test::quadrantTurn(r.faceRgb, true), turnShown);
    EXPECT_EQ(test::quadrantTurn(r.working, false), turnShown);
    EXPECT_EQ(test::quadrantTurn(r.full.image(), false), turnShown);
}

TEST_F(FaceSearchTest, TurnsUprightAndAnswersALaterBatchFromTheRecordRescaled) {
    addPhoto("/p/a.jpg", 3200, 2400, 1);
    const FaceSearchResult preview = find("/p/a.jpg", batchAt(3000), true);
    ASSERT_TRUE(preview.isFace);
    expectAligned(preview, 0);
    EXPECT_EQ(preview.faceRgb.size(), cv::Size(750, 562));
    EXPECT_EQ(preview.full.size(), cv::Size(3200, 2400));
    EXPECT_EQ(search_.lastRotationNo(), 1);
    const auto record = search_.cachedRecord("/p/a.jpg");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rGet, 1);
    EXPECT_EQ(record->tmpDeg, 0.0);
    EXPECT_EQ(record->shape, cv::Size(750, 562));

    const int callsBefore = detectors_->calls();
    const FaceSearchResult batch = find("/p/a.jpg", batchAt(3000), false);
    EXPECT_EQ(detectors_->calls(), callsBefore);
    expectAligned(batch, 0);
    EXPECT_EQ(batch.faceRgb.size(), cv::Size(3000, 2250));
    const double ratio = 2250.0 / 562.0;  // heights of the two face images
    ASSERT_TRUE(batch.rect);
    EXPECT_EQ(batch.rect->left(), static_cast<long>(preview.rect->left() * ratio));
    EXPECT_EQ(batch.rect->bottom(), static_cast<long>(preview.rect->bottom() * ratio));
    EXPECT_EQ(photos_.reads(), 2);  // a hit still reads the file once
}

TEST_F(FaceSearchTest, OrientationOffKeepsTheWorkingSizeAndSetsTheLastTurnToZero) {
    search_.setLastRotationNo(2);
    addPhoto("/p/b.jpg", 3200, 2400, 0);
    for (const auto& orientation : {std::optional<std::string>(kOrientationOff), std::optional<std::string>()}) {
        search_.clearCache();
        search_.setLastRotationNo(2);
        const FaceSearchResult r = find("/p/b.jpg", batchAt(2500, orientation), false);
        ASSERT_TRUE(r.isFace);
        EXPECT_EQ(r.faceRgb.size(), cv::Size(2500, 1875));  // not fitted into 1000 × 1000
        EXPECT_EQ(search_.lastRotationNo(), 0);
    }
}

TEST_F(FaceSearchTest, BoxFoundAtATiltTiltsAllImagesAndTheTiltIsKept) {
    rule.onlyTilted = true;
    uniform_ = test::scriptedUniform({0.8});  // second try: 0.8 × 15 − 7.5 = 4.5 degrees
    addPhoto("/p/c.jpg", 800, 600, 0);
    const FaceSearchResult first = find("/p/c.jpg", batchAt(2500, std::string(kOrientationOff)), false);
    ASSERT_TRUE(first.isFace);
    EXPECT_DOUBLE_EQ(search_.cachedRecord("/p/c.jpg")->tmpDeg, 4.5);
    EXPECT_TRUE(tilted(first.faceRgb));
    EXPECT_TRUE(tilted(bgrToRgb(first.working)));
    EXPECT_TRUE(tilted(bgrToRgb(first.full.image())));

    const FaceSearchResult again = find("/p/c.jpg", batchAt(2500, std::string(kOrientationOff)), false);
    EXPECT_TRUE(tilted(again.faceRgb));
    EXPECT_TRUE(tilted(bgrToRgb(again.full.image())));
    EXPECT_EQ(again.rect, first.rect);
}

TEST_F(FaceSearchTest, NoBoxAfterATurnRecordsTheTurnAndReturnsTurnedUntiltedImages) {
    rule.inTries = false;
    addPhoto("/p/d.jpg", 800, 600, 3);
    const int before = detectors_->calls();
    const FaceSearchResult r = find("/p/d.jpg", batchAt(2500), false);
    EXPECT_FALSE(r.isFace);
    EXPECT_FALSE(r.rect);
    expectAligned(r, 0);
    EXPECT_FALSE(tilted(r.faceRgb));
    EXPECT_EQ(r.faceRgb.size(), r.working.size());
    EXPECT_EQ(search_.cachedRecord("/p/d.jpg")->rGet, 3);
    EXPECT_EQ(search_.lastRotationNo(), 3);
    const int afterSearch = detectors_->calls();
    EXPECT_GE(afterSearch - before, 30);
    EXPECT_EQ(boxTries, 30);

    const FaceSearchResult again = find("/p/d.jpg", batchAt(2500), false);
    EXPECT_EQ(detectors_->calls(), afterSearch);
    EXPECT_FALSE(again.isFace);
    expectAligned(again, 0);
}

TEST_F(FaceSearchTest, NoFaceInAnyTurnLeavesImagesAndTheLastTurnAsTheyWere) {
    rule.inTrials = false;
    search_.setLastRotationNo(2);
    addPhoto("/p/e.jpg", 800, 600, 1);
    const FaceSearchResult r = find("/p/e.jpg", batchAt(2500), false);
    EXPECT_FALSE(r.isFace);
    expectAligned(r, 3);  // as read
    EXPECT_EQ(search_.cachedRecord("/p/e.jpg")->rGet, kNoFace);
    EXPECT_EQ(search_.lastRotationNo(), 2);
    const int calls = detectors_->calls();
    expectAligned(find("/p/e.jpg", batchAt(2500), false), 3);
    EXPECT_EQ(detectors_->calls(), calls);
}

// A landmark model whose answer cannot be a face, met by the feature check of the orientation trials:
// nothing it says of the photograph may place a cut, so the photograph is one without a face, at once
// (its detector alone would have taken the upright turn).
TEST_F(FaceSearchTest, ALandmarkAnswerThatCannotBeAFaceMakesThePhotographFaceless) {
    class Refusing final : public FeatureDetector {
    public:
        std::vector<dlib::rectangle> detect(const cv::Mat&) const override {
            throw ModelOutputRefused("face_landmark.tflite: the face presence is nan");
        }
    };
    ModelFactories withRefusal = factories();
    withRefusal.eye = [] { return std::make_shared<Refusing>(); };
    FaceModels models(withRefusal);
    FaceSearch search(models, photos_.reader(), [this] { return uniform_(); });
    addPhoto("/p/r.jpg", 800, 600, 0);
    const FaceSearchResult r = search.findFaceFromImg("/p/r.jpg", batchAt(2500), 1000, 1000, false);
    EXPECT_FALSE(r.isFace);
    EXPECT_EQ(search.cachedRecord("/p/r.jpg")->rGet, kNoFace);
    EXPECT_TRUE(find("/p/r.jpg", batchAt(2500), false).isFace);  // without the refusal
}

TEST_F(FaceSearchTest, FirstSearchCreatesTheLastTurnAndADropSearchesAfresh) {
    EXPECT_FALSE(search_.lastRotationNo());
    addPhoto("/p/f.jpg", 800, 600, 0);
    find("/p/f.jpg", batchAt(2500), false);
    EXPECT_EQ(search_.lastRotationNo(), 0);
    const int calls = detectors_->calls();
    search_.clearCache();
    EXPECT_EQ(search_.cacheSize(), 0u);
    find("/p/f.jpg", batchAt(2500), false);
    EXPECT_GT(detectors_->calls(), calls);
}

TEST_F(FaceSearchTest, UnreadableFileFailsAndRecordsNothing) {
    EXPECT_THROW(find("/p/missing.jpg", batchAt(2500), false), Error);
    EXPECT_FALSE(search_.cachedRecord("/p/missing.jpg"));
}

// A cancel that comes while the photograph is read ends the search before anything is done with the
// picture: also a search that its record would answer, which has no step of its own to check at.
TEST_F(FaceSearchTest, ACancelDuringTheReadEndsTheSearchRightAfterIt) {
    struct Stopped {};
    addPhoto("/p/g.jpg", 800, 600, 0);
    for (const bool recorded : {false, true}) {
        if (recorded) find("/p/g.jpg", batchAt(2500), false);
        const int readsBefore = photos_.reads();
        const int detectionsBefore = detectors_->calls();
        const StopCheckScope stop([&] {
            if (photos_.reads() > readsBefore) throw Stopped{};
        });
        EXPECT_THROW(find("/p/g.jpg", batchAt(2500), false), Stopped) << recorded;
        EXPECT_EQ(photos_.reads(), readsBefore + 1) << recorded;
        EXPECT_EQ(detectors_->calls(), detectionsBefore) << recorded;
    }
}

TEST(FaceModelsTest, FailedLoadLeavesTheModelUnsetAndIsTriedAgain) {
    int attempts = 0;
    ModelFactories f;
    f.eye = [&]() -> std::shared_ptr<const FeatureDetector> {
        if (++attempts == 1) throw Error("broken model file");
        return nullptr;
    };
    FaceModels models(f);
    EXPECT_THROW(models.eye(), Error);
    EXPECT_EQ(models.eye(), nullptr);
    EXPECT_EQ(models.eye(), nullptr);
    EXPECT_EQ(attempts, 2);
}

TEST(LockedCacheTest, StoreFromBeforeAClearIsDropped) {
    LockedCache<int> cache;
    const auto before = cache.generation();
    cache.put("a", 1, before);
    cache.clear();
    cache.put("b", 2, before);
    EXPECT_FALSE(cache.get("a"));
    EXPECT_FALSE(cache.get("b"));
    cache.put("b", 3, cache.generation());
    EXPECT_EQ(cache.get("b"), 3);
}

}  // namespace
}  // namespace kadrello::face
