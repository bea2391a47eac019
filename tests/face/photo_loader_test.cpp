// The per-photo loader's outcomes for the preview and the batch, over in-memory photographs.
#include "core/errors.h"
#include "face/image_ops.h"
#include "face/photo_loader.h"
#include "face/standins.h"
#include "face/support/fakes.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <atomic>

namespace kadrello::face {
namespace {

class PhotoLoaderTest : public ::testing::Test {
protected:
    PhotoLoaderTest() : finder_(factories(), photos_.reader(), test::scriptedUniform({}, 0.5)) {
        photos_.add("/d/a.jpg", test::markedPicture(1200, 900));
        photos_.add("/d/n.jpg", cv::Mat(900, 1200, CV_8UC3, cv::Scalar::all(128)));
        auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
        (*folders)["L"] = FolderEntry{"/d", {"a.jpg", "n.jpg"}, 0};
        (*folders)["M"] = FolderEntry{"/d", {"n.jpg"}, 0};
        options_.folders = folders;
        options_.currentDir = "L";
        options_.generation = 7;
    }

    ModelFactories factories() {
        ModelFactories f;
        f.detectors = [this] { return detectors_; };
        f.predictor = [this]() -> std::shared_ptr<const FramePredictor> {
            if (predictor_) return predictor_;
            return std::make_shared<HeadFrameStandIn>();
        };
        f.segmenter = [] { return std::make_shared<KeepBackground>(); };
        return f;
    }

    void showFile(int index) {
        auto folders = std::make_shared<std::map<std::string, FolderEntry>>(*options_.folders);
        (*folders)["L"].showFileNo = index;
        options_.folders = folders;
    }

    std::shared_ptr<test::FunctionDetectors> detectors_ = std::make_shared<test::FunctionDetectors>([this](const cv::Mat& rgb) {
        if (dropDuringSearch_.exchange(false)) finder_.clearCaches();
        if (test::quadrantTurn(rgb, true) != 0) return std::vector<Detection>{};
        return std::vector<Detection>{{{rgb.cols / 8, rgb.rows / 8, rgb.cols / 3, rgb.rows / 3}, 0.9}};
    });
    std::atomic<bool> dropDuringSearch_ = false;  // the next detection clears the caches, as a drop would
    std::shared_ptr<const FramePredictor> predictor_;  // empty: the stand-in
    test::MemoryPhotos photos_;
    FaceFinder finder_;
    LoaderOptions options_;
};

TEST_F(PhotoLoaderTest, PreviewLoadsTheShownPhotographWithAPlacement) {
    const LoadedPhoto loaded = loadTrimingOrgImg(finder_, options_);
    EXPECT_EQ(loaded.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(loaded.generation, 7u);
    EXPECT_TRUE(loaded.preview);
    EXPECT_EQ(loaded.fileName, "a.jpg");
    EXPECT_EQ(loaded.path, "/d/a.jpg");
    EXPECT_EQ(loaded.kaonashi, 0);
    EXPECT_EQ(loaded.originalImg.size(), cv::Size(750, 562));
    EXPECT_EQ(loaded.noresizeImg.size(), cv::Size(1200, 900));
    ASSERT_TRUE(loaded.cuttingInfo);
    ASSERT_TRUE(loaded.rect);
    EXPECT_EQ(test::quadrantTurn(loaded.resizedImg, false), 0);  // BGR again
    const long faceCentreX = (loaded.rect->left() + loaded.rect->right()) / 2;
    EXPECT_NEAR(loaded.cuttingInfo->centerX, faceCentreX, 2);
}

// OpenCV rebuilds its thread pool whenever its thread count changes, under the feet of any other thread
// inside one of its parallel loops (a crash in libtbb): no load, preview or batch, may change it.
TEST_F(PhotoLoaderTest, LoadsLeaveOpenCvsThreadCountAlone) {
    const int before = cv::getNumThreads();
    ASSERT_GT(before, 1) << "needs a machine with more than one core";
    int seen = 0;
    const PhotoReader inner = photos_.reader();
    FaceFinder finder(factories(), [&](const std::filesystem::path& file) {
        seen = cv::getNumThreads();
        return inner(file);
    });
    loadTrimingOrgImg(finder, options_);
    EXPECT_EQ(seen, before);
    for (const char* batchFile : {"a.jpg", "n.jpg"}) {
        loadTrimingOrgImg(finder, options_, batchFile);
        EXPECT_EQ(seen, before) << batchFile;
        EXPECT_EQ(cv::getNumThreads(), before) << batchFile;
    }
}

// A drop that lands while a photograph is searched empties the caches; what the search found before
// it must not be stored in them afterwards, neither the face nor the head frame.
TEST_F(PhotoLoaderTest, ADropDuringTheSearchKeepsItsResultsOutOfTheNewCaches) {
    dropDuringSearch_ = true;
    const LoadedPhoto loaded = loadTrimingOrgImg(finder_, options_);
    ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded);
    EXPECT_FALSE(dropDuringSearch_);
    EXPECT_FALSE(finder_.faceSearch().cachedRecord("/d/a.jpg"));
    EXPECT_FALSE(finder_.headFrames().cachedRecord("/d/a.jpg"));

    // Without a drop both are cached.
    loadTrimingOrgImg(finder_, options_);
    EXPECT_TRUE(finder_.faceSearch().cachedRecord("/d/a.jpg"));
    EXPECT_TRUE(finder_.headFrames().cachedRecord("/d/a.jpg"));
}

TEST_F(PhotoLoaderTest, NoFaceIsRefusedUnlessForceTrimIsOn) {
    showFile(1);
    const LoadedPhoto refused = loadTrimingOrgImg(finder_, options_);
    EXPECT_EQ(refused.outcome, LoadOutcome::NoFace);
    EXPECT_EQ(refused.fileName, "n.jpg");
    EXPECT_EQ(refused.kaonashi, 1);
    EXPECT_FALSE(refused.cuttingInfo);
    EXPECT_TRUE(refused.resizedImg.empty());
    EXPECT_FALSE(refused.originalImg.empty());

    options_.forceTrim = true;
    const LoadedPhoto forced = loadTrimingOrgImg(finder_, options_);
    EXPECT_EQ(forced.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(forced.kaonashi, 0);
    EXPECT_FALSE(forced.rect);
    ASSERT_TRUE(forced.cuttingInfo);
    EXPECT_EQ(forced.cuttingInfo->centerX, 375);
    EXPECT_EQ(forced.cuttingInfo->centerY, 281);
    EXPECT_EQ(forced.cuttingInfo->deg, 0.0);
}

// A face whose head frame lies far outside the photograph is no face: it joins the faceless photographs
// (or is cut as one with force-trim), never cut from the frame.
TEST_F(PhotoLoaderTest, AFaceWhoseFrameMissesThePhotographIsNoFace) {
    predictor_ = std::make_shared<test::FunctionPredictor>([](const cv::Mat&, const dlib::rectangle& box) {
        const long far = 40 * box.width();
        return FrameCorners{{far, far}, {far + 300, far}, {far + 300, far + 400}, {far, far + 400}};
    });
    const LoadedPhoto refused = loadTrimingOrgImg(finder_, options_);
    EXPECT_EQ(refused.outcome, LoadOutcome::NoFace);
    EXPECT_EQ(refused.kaonashi, 1);
    EXPECT_FALSE(refused.cuttingInfo);

    options_.forceTrim = true;
    const LoadedPhoto forced = loadTrimingOrgImg(finder_, options_, "a.jpg");
    EXPECT_EQ(forced.outcome, LoadOutcome::Loaded);
    ASSERT_TRUE(forced.cuttingInfo);
    EXPECT_EQ(forced.cuttingInfo->centerX, forced.resizedImg.cols / 2);  // the faceless placement
    EXPECT_EQ(forced.cuttingInfo->centerY, forced.resizedImg.rows / 2);
}

TEST_F(PhotoLoaderTest, BatchUsesTheGivenNameTheShownFolderWhenNoneIsGivenAndTheCache) {
    loadTrimingOrgImg(finder_, options_);  // the preview searched a.jpg
    const int calls = detectors_->calls();
    const LoadedPhoto batch = loadTrimingOrgImg(finder_, options_, "a.jpg");
    EXPECT_FALSE(batch.preview);
    EXPECT_EQ(batch.folderLabel, "L");
    EXPECT_EQ(batch.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(batch.originalImg.size(), cv::Size(1200, 900));  // batch quality 2500: not shrunk
    EXPECT_EQ(detectors_->calls(), calls);                      // answered from both caches
    EXPECT_EQ(batch.kaonashi, 0);

    const LoadedPhoto faceless = loadTrimingOrgImg(finder_, options_, "n.jpg", "M");
    EXPECT_EQ(faceless.outcome, LoadOutcome::NoFace);
    EXPECT_EQ(faceless.folderLabel, "M");
    EXPECT_EQ(faceless.kaonashi, 0);
    EXPECT_FALSE(faceless.rect);
}

TEST_F(PhotoLoaderTest, WithoutAnOptionsRecordNothingIsRead) {
    options_.hasCutParam = false;
    EXPECT_EQ(loadTrimingOrgImg(finder_, options_).outcome, LoadOutcome::NoOptions);
    EXPECT_EQ(photos_.reads(), 0);
}

TEST_F(PhotoLoaderTest, UnknownFolderOrPositionFails) {
    EXPECT_THROW(loadTrimingOrgImg(finder_, options_, "a.jpg", "nowhere"), Error);
    showFile(5);
    EXPECT_THROW(loadTrimingOrgImg(finder_, options_), Error);
}

}  // namespace
}  // namespace kadrello::face
