// Runs with name plates cancelled at random moments, one after another, with everything a real run
// starts: face finding with its read-ahead, the preparer threads, the plate search with its detector
// fallback and the cutting phase; beside them a thread keeps using OpenCV's parallel loops, as the
// preview does while a run works. Every run must end by itself, cleanly, whatever it was doing when the
// cancel came, and nothing a run starts may change OpenCV's thread pool under the others' feet.
//
// KADRELLO_CANCEL_CYCLES sets the number of runs (the checked builds run it by the hundred).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_worker.h"
#include "batch/run_branches.h"
#include "batch/support/stand_in_loader.h"
#include "batch/support/working_folders.h"
#include "core/stop_check.h"
#include "plate_scenes.h"
#include "plates/scoring_pair.h"
#include "render/decode_budget.h"
#include "support/many_scan_jpeg.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

namespace fs = std::filesystem;
using namespace batch;

int cyclesWanted()
{
    const char* asked = std::getenv("KADRELLO_CANCEL_CYCLES");
    return asked ? std::max(1, std::atoi(asked)) : 16;
}

// A tiled wall at the top left: more candidate boxes than the triple search takes, so the photograph
// goes through the long window search.
cv::Mat withTiledWall(cv::Mat photo)
{
    const int tile = photo.cols / 40;
    cv::rectangle(photo, cv::Rect(0, 0, tile * 25 / 2, tile * 15 / 2), cv::Scalar(40, 40, 40), cv::FILLED);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 10; ++col)
            cv::rectangle(photo, cv::Rect(col * tile * 5 / 4, row * tile * 5 / 4, tile, tile),
                          cv::Scalar(235, 235, 235), cv::FILLED);
    return photo;
}

// Portraits with a plate, one without (the whole search and the fallback run), one busy without a plate
// (the window search), and a wall without a face.
class PlateFolder {
public:
    PlateFolder()
    {
        fs::create_directories(folder());
        const cv::Mat card = plates::test::plateCard(plates::test::qrCode(plates::test::platePayload("山田 太郎"), 4), 12);
        const auto write = [this](const std::string& name, const cv::Mat& image) {
            cv::imwrite((folder() / name).string(), image);
            files_.push_back(name);
        };
        for (const char* name : {"astronaut", "2009_004587", "2008_001322"}) {
            const cv::Mat photo = plates::test::portrait(name, 900).value();
            write(std::string(name) + "_plate.jpg", plates::test::layCard(photo, card, {450, photo.rows * 0.8}, 0));
        }
        write("astronaut_none.jpg", plates::test::portrait("astronaut", 900).value());
        write("astronaut_busy.jpg", withTiledWall(plates::test::portrait("astronaut", 1200).value()));
        write("wall.jpg", cv::Mat(900, 700, CV_8UC3, cv::Scalar(120, 130, 140)));
    }

    fs::path folder() const { return dir_ / "class"; }
    fs::path output() const { return dir_ / "out"; }
    fs::path tmp() const { return dir_ / "tmp"; }

    RunSnapshot snapshot() const
    {
        RunSnapshot s;
        s.folders = {FolderJob{"class", folder().string(), files_, 0}};
        s.currentDir = "class";
        s.tboxinfo = sizes::makeSinglePhotoEntry(std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 1.0, 0, 0),
                                                 {1.5, 2.0});
        s.outputName = "3x4";
        auto store = std::make_shared<AdjustmentStore>();
        for (const std::string& file : files_)
            (*store)["class"][file]["3x4"] = PhotoParam{};
        s.adjustments = store;
        s.qrSelectText = "QR有り";
        s.outputToChosenRoot = true;
        s.chosenRoot = output().string();
        s.tmpPath = tmp().string();
        s.threads = 4;
        return s;
    }

    // The program's run services over this folder, with the face finder kept from run to run as the
    // window keeps it, its caches emptied (so that every run loads its photographs afresh), and a small
    // trained plate detector for the fallback.
    RunServices services() const
    {
        finder_->clearCaches();
        face::LoaderOptions loader;
        auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
        (*folders)["class"] = face::FolderEntry{folder().string(), files_, 0};
        loader.folders = folders;
        loader.currentDir = "class";
        RunServices s;
        s.loadPhoto = faceFinderLoader(finder_, loader);
        BranchTools tools;
        tools.qrReader = std::make_shared<const plates::ZxingQrReader>();
        const auto detectors = std::make_shared<const plates::PlateDetectors>(plates::PlateDetectors{
            std::make_shared<face::DlibFileDetector>(plates::test::sceneDetectors().plate, 0), nullptr, nullptr});
        tools.plateDetectors = [detectors] { return detectors; };
        tools.scoringModels = std::make_shared<plates::ScoringModels>();
        connectBranches(s, std::move(tools));
        return s;
    }

private:
    TempDir dir_;
    std::vector<std::string> files_;
    const std::shared_ptr<face::FaceFinder> finder_ =
        std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
};

// Keeps OpenCV's parallel loops busy on a thread of its own, as the preview's rendering does, and
// notes whether OpenCV's thread count ever differs from the one it had at the start.
class PreviewLike {
public:
    PreviewLike()
        : threads_(cv::getNumThreads()), thread_([this] {
              cv::Mat picture(900, 1200, CV_8UC3, cv::Scalar(90, 120, 150)), turned, scaled;
              const cv::Mat turn = cv::getRotationMatrix2D({600, 450}, 7, 1.0);
              while (!stop_) {
                  cv::warpAffine(picture, turned, turn, picture.size(), cv::INTER_LANCZOS4);
                  cv::resize(turned, scaled, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
                  if (cv::getNumThreads() != threads_)
                      changed_ = true;
              }
          })
    {
    }
    ~PreviewLike()
    {
        stop_ = true;
        thread_.join();
    }
    bool poolChanged() const { return changed_; }

private:
    const int threads_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> changed_{false};
    std::thread thread_;
};

TEST(CancelledPlateRuns, EndCleanlyAtAnyMomentWhileThePreviewUsesOpenCv)
{
    if (!plates::test::portrait("astronaut", 64) || !plates::test::portrait("2009_004587", 64))
        GTEST_SKIP() << "the Debian portraits are not installed";
    ASSERT_GT(cv::getNumThreads(), 1) << "needs OpenCV's thread pool (a machine with more than one core)";
    PlateFolder photos;
    plates::test::sceneDetectors();  // trained before the clock of the first run starts
    const int cycles = cyclesWanted();
    // Each repetition of the test in one process (--gtest_repeat) cancels at other moments.
    static int repetition = 0;
    std::mt19937 engine(20261218 + repetition++);
    // From at once to well into the searches: the cancel falls into every phase of a run.
    std::uniform_int_distribution<int> moment(0, 1500);
    StdoutCapture quiet;
    const PreviewLike preview;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const int cancelAfterMs = moment(engine);
        RunState state;
        {
            BatchRunner runner(photos.snapshot(), photos.services());
            std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
            runner.channel().requestCancel();
            runner.join();
            state = runner.channel().state();
        }
        const std::string where = "cycle " + std::to_string(cycle) + ", cancelled after " +
                                  std::to_string(cancelAfterMs) + " ms";
        ASSERT_TRUE(state.ended) << where;
        ASSERT_FALSE(state.failure) << where << ": " << state.failure->traceback;
        // Stopped in the plate search (1) or in the cutting phase (6), or ended before the cancel.
        EXPECT_TRUE(state.stoppedAt == 0 || state.stoppedAt == 1 || state.stoppedAt == 6) << where;
        ASSERT_TRUE(workingFoldersIn(photos.tmp()).empty()) << where;
        if (fs::exists(photos.output()))
            ASSERT_TRUE(partialFiles(photos.output()).empty()) << where;
    }
    quiet.finish();
    EXPECT_FALSE(preview.poolChanged()) << "a run changed OpenCV's thread count while another thread used it";
}

// A load takes seconds when its photograph shows no face: the cancel reaches into it through the stop
// check the run puts on the loading thread, which the face search calls between its trials.
TEST(CancelledPlateRuns, ACancelCutsTheLoadUnderWayShort)
{
    TempDir dir;
    FolderJob job{"class", (dir / "class").string(), {}, 0};
    fs::create_directories(job.dirPath);
    auto store = std::make_shared<AdjustmentStore>();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        cv::imwrite((dir / "class" / name).string(), cv::Mat(400, 300, CV_8UC3, cv::Scalar(90, 100, 110)));
        job.files.push_back(name);
        (*store)["class"][name]["3x4"] = PhotoParam{};
    }
    RunSnapshot snapshot;
    snapshot.folders = {job};
    snapshot.currentDir = "class";
    snapshot.tboxinfo = sizes::makeSinglePhotoEntry(std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 1.0, 0, 0),
                                                    {1.5, 2.0});
    snapshot.outputName = "3x4";
    snapshot.adjustments = store;
    snapshot.qrSelectText = "QR有り";
    snapshot.tmpPath = (dir / "tmp").string();
    snapshot.threads = 2;

    constexpr int kSearchSteps = 3000;  // a millisecond each: three seconds when nothing cuts it short
    std::promise<void> searching;
    std::atomic<int> stepsSearched{0};
    RunServices services;
    BranchTools tools;
    tools.qrReader = std::make_shared<const plates::ZxingQrReader>();
    const auto noDetectors = std::make_shared<const plates::PlateDetectors>();
    tools.plateDetectors = [noDetectors] { return noDetectors; };
    tools.scoringModels = std::make_shared<plates::ScoringModels>();
    connectBranches(services, std::move(tools));
    services.loadPhoto = [&](const FolderJob& folder, const std::string& file) {
        if (file == "a.jpg") {
            searching.set_value();
            for (; stepsSearched < kSearchSteps; ++stepsSearched) {
                checkForStop();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return standInLoad(folder, file);
    };
    StdoutCapture quiet;
    BatchRunner runner(snapshot, services);
    searching.get_future().wait();
    runner.channel().requestCancel();
    runner.join();
    quiet.finish();
    const RunState state = runner.channel().state();
    EXPECT_FALSE(state.failure);
    EXPECT_EQ(state.stoppedAt, 1);
    EXPECT_LT(stepsSearched, kSearchSteps) << "the load ran to its end after the cancel";
    EXPECT_TRUE(workingFoldersIn(dir / "tmp").empty());
}


// A run that places trimmed photographs reads each one whole: a cancel during that decode (a photograph
// of many scans takes seconds) ends it through the loading thread's stop check, at the cutting phase's
// stop point.
TEST(CancelledRuns, ACancelEndsTheDecodeOfAPhotographToPlace)
{
    TempDir dir;
    const FolderJob job{"class", dir.path().string(), {"scans.jpg"}, 0};
    writeFile(dir / "scans.jpg", manyScanJpeg(6000));  // about 2.5 s to decode
    const RunSnapshot snapshot;
    const RunServices services;
    RunChannel channel;
    const FolderRun run{snapshot, services, channel, job, "", {}, {}, false};
    std::thread operatorClick([&channel] {
        // The decode has its memory: it is under way.
        while (render::decodeBytesHeld() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel.requestCancel();
    });
    std::optional<int> stoppedAt;
    try {
        run.readOnly("scans.jpg", 6);
    } catch (const RunStopped& stop) {
        stoppedAt = stop.point;
    }
    operatorClick.join();
    EXPECT_EQ(stoppedAt, 6) << "the decode ran to its end after the cancel";
    EXPECT_EQ(render::decodeBytesHeld(), 0u);
}

}  // namespace
}  // namespace kadrello::test
