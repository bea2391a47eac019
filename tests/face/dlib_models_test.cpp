// The dlib code paths with tiny models trained on drawn portraits: detector files in the trainer's
// format, the four-corner frame predictor, and a turned portrait through the whole loader.
#include "face/dlib_models.h"
#include "face/image_ops.h"
#include "face/photo_loader.h"
#include "face/support/fakes.h"
#include "face/support/synthetic_faces.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>

namespace kadrello::face {
namespace {

using kadrello::test::TempDir;

double centreDistance(const dlib::rectangle& a, const dlib::rectangle& b) {
    return std::hypot((a.left() + a.right() - b.left() - b.right()) / 2.0, (a.top() + a.bottom() - b.top() - b.bottom()) / 2.0);
}

TEST(DlibDetectorFile, TrainerFormatWithAndWithoutTrailerAndWithUpsampling) {
    const auto& models = test::tinyModels();
    TempDir dir;
    saveTrainerDetector(models.mouth, 0, dir / "kuchi.dat");
    {
        std::ofstream raw(dir / "raw.dat", std::ios::binary);
        dlib::serialize(models.mouth, raw);
    }
    saveTrainerDetector(models.mouth, 1, dir / "up.dat");

    const test::Cartoon portrait = test::drawCartoon({520, 560}, 250, 260, 190);
    const cv::Mat rgb = bgrToRgb(portrait.bgr);
    for (const char* name : {"kuchi.dat", "raw.dat"}) {
        const auto detector = DlibFileDetector::load(dir / name);
        EXPECT_EQ(detector->upsampling(), 0u);
        const auto found = detector->detect(rgb);
        ASSERT_FALSE(found.empty()) << name;
        EXPECT_LT(centreDistance(found.front(), portrait.mouth), 10) << name;
    }
    // A portrait half the size has a mouth smaller than the detector's window: found only when upsampled.
    const test::Cartoon small = test::drawCartoon({260, 280}, 125, 130, 110);
    const auto up = DlibFileDetector::load(dir / "up.dat");
    EXPECT_EQ(up->upsampling(), 1u);
    const auto found = up->detect(bgrToRgb(small.bgr));
    ASSERT_FALSE(found.empty());
    EXPECT_LT(centreDistance(found.front(), small.mouth), 6);
    EXPECT_TRUE(DlibFileDetector::load(dir / "kuchi.dat")->detect(bgrToRgb(small.bgr)).empty());
}

TEST(DlibDetectorFile, UnreadableFilesFailToLoad) {
    TempDir dir;
    kadrello::test::writeFile(dir / "junk.dat", "not a detector");
    {
        std::ofstream wrongVersion(dir / "v2.dat", std::ios::binary);
        dlib::serialize(test::tinyModels().mouth, wrongVersion);
        dlib::serialize(int{2}, wrongVersion);
        dlib::serialize(0u, wrongVersion);
    }
    for (const char* name : {"junk.dat", "v2.dat", "missing.dat"})
        EXPECT_THROW(DlibFileDetector::load(dir / name), ModelLoadError) << name;
    EXPECT_THROW(DlibFramePredictor::load(dir / "junk.dat"), ModelLoadError);
    EXPECT_THROW(DlibFramePredictor(dlib::shape_predictor()), ModelLoadError);  // not four corners
}

TEST(DlibFramePredictorTest, PlacesTheFourCornersInFrameOrder) {
    TempDir dir;
    {
        std::ofstream out(dir / "waku.dat", std::ios::binary);
        dlib::serialize(test::tinyModels().frame, out);
    }
    const auto predictor = DlibFramePredictor::load(dir / "waku.dat");
    const test::Cartoon portrait = test::drawCartoon({520, 560}, 265, 245, 195);
    const FrameCorners got = predictor->predict(bgrToRgb(portrait.bgr), portrait.face);
    const FrameCorners& want = portrait.frame;
    const double tolerance = 0.03 * (want.leftBottom.y() - want.leftTop.y());
    for (const auto& [g, w] : {std::pair{got.leftTop, want.leftTop}, std::pair{got.rightTop, want.rightTop},
                               std::pair{got.rightBottom, want.rightBottom}, std::pair{got.leftBottom, want.leftBottom}}) {
        EXPECT_NEAR(g.x(), w.x(), tolerance);
        EXPECT_NEAR(g.y(), w.y(), tolerance);
    }
}

// A counting wrapper, to see how many trials the orientation search needed.
class Counting final : public FaceDetectorList {
public:
    explicit Counting(std::shared_ptr<const FaceDetectorList> inner) : inner_(std::move(inner)) {}
    std::vector<Detection> run(const cv::Mat& image) const override {
        ++calls;
        return inner_->run(image);
    }
    mutable std::atomic<int> calls{0};

private:
    std::shared_ptr<const FaceDetectorList> inner_;
};

TEST(TinyModelsThroughTheLoader, TurnedPortraitIsConfirmedByFeatureOrderAndFramed) {
    const auto& models = test::tinyModels();
    TempDir resources, photos;
    saveTrainerDetector(models.eyes, 0, resources / kEyeDetectorFile);
    saveTrainerDetector(models.mouth, 0, resources / kMouthDetectorFile);
    {
        std::ofstream out(resources / kFramePredictorFile, std::ios::binary);
        dlib::serialize(models.frame, out);
    }
    const test::Cartoon portrait = test::drawCartoon({520, 560}, 260, 255, 190);
    cv::imwrite((photos / "p.png").string(), turnQuarter(portrait.bgr, 1));

    auto counting = std::make_shared<Counting>(std::make_shared<DlibFaceDetectors>(std::vector<HogDetector>{models.face}));
    ModelFactories factories = resourceModelFactories(resources.path(), nullptr, nullptr);
    factories.detectors = [counting] { return counting; };
    FaceFinder finder(factories, photoFileReader());
    LoaderOptions options;
    auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
    (*folders)["L"] = FolderEntry{photos.path().string(), {"p.png"}, 0};
    options.folders = folders;
    options.currentDir = "L";

    const LoadedPhoto loaded = loadTrimingOrgImg(finder, options, "p.png");
    ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(finder.faceSearch().cachedRecord(loaded.path)->rGet, 3);
    EXPECT_FALSE(finder.models().hana());  // no nose file and no landmarks: finds nothing
    // Turn 0 misses four times; turn 1 is confirmed by eyes above mouth on its first hit.
    EXPECT_LE(counting->calls.load(), 4 + 1 + 30 + 12);

    const CuttingInfo want = placementFromCorners(portrait.frame);
    const CuttingInfo& got = *loaded.cuttingInfo;
    const double frameH = 800.0 / want.zoom;
    EXPECT_NEAR(got.centerX, want.centerX, 0.04 * frameH);
    EXPECT_NEAR(got.centerY, want.centerY, 0.04 * frameH);
    EXPECT_NEAR(got.zoom, want.zoom, 0.05 * want.zoom);
    EXPECT_NEAR(got.deg, 0.0, 2.0);
}

}  // namespace
}  // namespace kadrello::face
