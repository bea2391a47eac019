// The loader on several threads at once over the same and different photographs, with a drop in the
// middle: every load returns a whole, consistent result. Run under ThreadSanitizer to check the
// sharing of caches and models.
#include "face/image_ops.h"
#include "face/photo_loader.h"
#include "face/standins.h"
#include "face/support/synthetic_faces.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <thread>

namespace kadrello::face {
namespace {

// Four threads make five loads each through one finder, so its caches and models are used by all
// of them at once.
TEST(LoaderConcurrency, ThreadsShareCachesAndModelsAcrossADrop) {
    const auto& models = test::tinyModels();
    kadrello::test::TempDir photos;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        // The colours shift with i so that the photographs differ, and the odd ones are saved a
        // quarter turn round, which the loader has to undo.
        const test::Cartoon portrait = test::drawCartoon({520, 560}, 250 + 5 * i, 255, 180 + 5 * i);
        names.push_back("p" + std::to_string(i) + ".png");
        cv::imwrite((photos / names.back()).string(), turnQuarter(portrait.bgr, i % 2));
    }
    ModelFactories factories;
    factories.detectors = [&] { return std::make_shared<DlibFaceDetectors>(std::vector<HogDetector>{models.face}); };
    factories.predictor = [&] { return std::make_shared<DlibFramePredictor>(models.frame); };
    factories.segmenter = [] { return std::make_shared<KeepBackground>(); };
    FaceFinder finder(factories, photoFileReader());

    // Copies of the options share this map through the pointer; the threads need no lock for it
    // because it is filled before they start and not changed afterwards.
    auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
    (*folders)["L"] = FolderEntry{photos.path().string(), names, 0};
    LoaderOptions options;
    options.folders = folders;
    options.currentDir = "L";

    // The threads only count, and the verdict is given after they are joined.
    std::atomic<int> loaded{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 5; ++k) {
                // The start is staggered: thread 0 goes through p0, p1, p2, p3, p0, while thread 2
                // begins at p2.
                const std::string& name = names[(t + k) % names.size()];
                // Thread 0 drops the caches before its fourth load, while other threads may be in
                // the middle of theirs.
                if (t == 0 && k == 3) finder.clearCaches();
                // Each load sets its own generation, so it works on a copy; writing to the shared
                // options would be a data race.
                LoaderOptions mine = options;
                // The number is unique to the load, such as 203 for thread 2 and k = 3, so a
                // result meant for another load shows up below.
                mine.generation = static_cast<std::uint64_t>(t * 100 + k);
                const LoadedPhoto photo = (t % 2 == 0) ? loadTrimingOrgImg(finder, mine, name)
                                                       : loadTrimingOrgImg(finder, mine, "", "");
                const bool whole = photo.outcome == LoadOutcome::Loaded && photo.cuttingInfo &&
                                   photo.generation == mine.generation && !photo.resizedImg.empty() &&
                                   photo.resizedImg.rows > photo.resizedImg.cols;  // upright portrait
                (whole ? loaded : wrong)++;
            }
        });
    }
    // Joining comes before the counts are read and before the locals captured by reference go out
    // of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(loaded.load(), 20);
    // Threads loading the same photograph must not leave duplicate entries: at most four remain,
    // and fewer are allowed because of the drop.
    EXPECT_LE(finder.faceSearch().cacheSize(), names.size());
}

}  // namespace
}  // namespace kadrello::face
