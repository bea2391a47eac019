// How long a cancelled run with name plates takes to end: runs over busy 24-megapixel photographs (a
// tiled wall beside the person sends the plate search through its slow window search; most carry a
// plate), each cancelled at a random moment, on every core, with the program's own services (face
// finding with its stand-in models, zxing, the read-ahead). Prints the time from each cancel to the
// run's end, then their median and worst.
//
// --load N keeps N more threads spinning beside the runs, as other programs would on a busy machine.
// The same loop, run for many cycles, is the check of a cancel under the sanitizers.
//   ./cancel_bench [--folder DIR] [--count N] [--cycles N] [--latest SECONDS] [--load N] [--seed N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_worker.h"
#include "batch/run_branches.h"
#include "plate_scenes.h"
#include "render/sheet_composer.h"

namespace {

namespace fs = std::filesystem;
using namespace kadrello;
using Clock = std::chrono::steady_clock;

struct Settings {
    fs::path folder;
    int count = 24;
    int cycles = 12;
    double latest = 6.0;  // the latest cancel moment after the start, in seconds
    int load = 0;
    unsigned seed = 1;
};

Settings parse(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--folder") s.folder = value;
        else if (flag == "--count") s.count = std::atoi(value);
        else if (flag == "--cycles") s.cycles = std::atoi(value);
        else if (flag == "--latest") s.latest = std::atof(value);
        else if (flag == "--load") s.load = std::atoi(value);
        else if (flag == "--seed") s.seed = static_cast<unsigned>(std::atoi(value));
    }
    return s;
}

// A 4000 × 6000 portrait with a tiled wall at its top left (sixty candidate boxes: the window search)
// and camera noise; every photograph but each fourth carries a plate on the chest, and each sixth shows
// no person at all (its load goes through every trial of the face search).
cv::Mat busyPhotograph(int index)
{
    cv::Mat photo;
    if (index % 6 == 5)
        photo = cv::Mat(6000, 4000, CV_8UC3, cv::Scalar(150, 160, 170));
    else
        cv::resize(plates::test::portrait("astronaut", 1000).value(), photo, cv::Size(4000, 6000), 0, 0,
                   cv::INTER_CUBIC);
    const int tile = 100;
    cv::rectangle(photo, cv::Rect(0, 0, tile * 25 / 2, tile * 15 / 2), cv::Scalar(40, 40, 40), cv::FILLED);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 10; ++col)
            cv::rectangle(photo, cv::Rect(col * tile * 5 / 4, row * tile * 5 / 4, tile, tile),
                          cv::Scalar(235, 235, 235), cv::FILLED);
    cv::Mat noise(photo.size(), CV_16SC3), noisy;
    cv::randn(noise, 0, 3);
    photo.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(photo, CV_8UC3);
    if (index % 4 == 3)
        return photo;
    const std::string name = "生徒 " + std::to_string(index + 1);
    const cv::Mat card = plates::test::plateCard(plates::test::qrCode(plates::test::platePayload(name), 20), 60);
    return plates::test::layCard(photo, card, {photo.cols * 0.5, photo.rows * 0.8}, 0);
}

std::vector<std::string> makePhotographs(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = "photo_" + std::to_string(100 + i) + ".jpg";
        if (!fs::exists(folder / name))
            cv::imwrite((folder / name).string(), busyPhotograph(i), {cv::IMWRITE_JPEG_QUALITY, 92});
        names.push_back(name);
    }
    return names;
}

batch::RunSnapshot snapshotOver(const fs::path& folder, const std::vector<std::string>& names, const fs::path& scratch)
{
    batch::RunSnapshot snapshot;
    snapshot.folders = {batch::FolderJob{"bench", folder.string(), names, 0}};
    snapshot.currentDir = "bench";
    auto photo = std::make_shared<sizes::photoSizeClass>("35x45", 3.5, 4.5, 0.9, 0, -5, "0.4:4.1", "0.3:3.2");
    snapshot.tboxinfo = sizes::makeSinglePhotoEntry(photo, {1.75, 2.25});
    snapshot.outputName = snapshot.tboxinfo->name;
    auto store = std::make_shared<AdjustmentStore>();
    for (const std::string& name : names)
        (*store)["bench"][name]["35x45"] = PhotoParam{};
    snapshot.adjustments = store;
    snapshot.outputToChosenRoot = true;
    snapshot.chosenRoot = (scratch / "out").string();
    snapshot.tmpPath = scratch.string();
    snapshot.qrSelectText = "QR有り";
    snapshot.threads = 0;  // one per core, as the program's default
    return snapshot;
}

// The face finder is kept from run to run, as the window keeps it; its caches are emptied before each
// run, as a drop of the folder empties them, so that every run searches its photographs afresh.
batch::RunServices servicesOver(const std::shared_ptr<face::FaceFinder>& finder, const fs::path& folder,
                                const std::vector<std::string>& names)
{
    finder->clearCaches();
    face::LoaderOptions loader;
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["bench"] = face::FolderEntry{folder.string(), names, 0};
    loader.folders = folders;
    loader.currentDir = "bench";
    loader.search.speedval = 2500;
    return batch::programRunServices(finder, loader);
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Spinning threads that stand for the other work of a busy machine.
class Load {
public:
    explicit Load(int threads)
    {
        for (int t = 0; t < threads; ++t)
            spinners_.emplace_back([this] {
                volatile double sink = 1;
                while (!stop_)
                    sink = sink * 1.0000001 + 1e-9;
            });
    }
    ~Load()
    {
        stop_ = true;
        for (std::thread& spinner : spinners_)
            spinner.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

}  // namespace

int main(int argc, char** argv)
{
    const Settings settings = parse(argc, argv);
    if (!plates::test::portrait("astronaut", 64)) {
        std::fprintf(stderr, "python3-skimage's astronaut photograph is not installed\n");
        return 1;
    }
    const fs::path scratch = fs::temp_directory_path() / ("kadrello-cancel-bench-" + std::to_string(::getpid()));
    const fs::path folder = settings.folder.empty() ? scratch / "photos" : settings.folder;
    const std::vector<std::string> names = makePhotographs(folder, settings.count);
    // The runs' own lines ("TRY SEC", "STOP CUT") are dropped; the figures go to the terminal.
    FILE* table = fdopen(dup(STDOUT_FILENO), "w");
    if (!table || !std::freopen("/dev/null", "w", stdout))
        return 1;
    std::fprintf(table, "%zu busy photographs in %s, %u cores, %d loading threads\n", names.size(), folder.c_str(),
                 std::thread::hardware_concurrency(), settings.load);

    const Load load(settings.load);
    std::mt19937 engine(settings.seed);
    std::uniform_real_distribution<double> moment(0.2, settings.latest);
    std::vector<double> stops;
    int finishedFirst = 0;
    const auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    for (int cycle = 0; cycle < settings.cycles; ++cycle) {
        const double cancelAt = moment(engine);
        batch::BatchRunner runner(snapshotOver(folder, names, scratch), servicesOver(finder, folder, names));
        const Clock::time_point started = Clock::now();
        while (secondsSince(started) < cancelAt && !runner.channel().state().ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string progress = runner.channel().state().progress;
        const Clock::time_point cancelled = Clock::now();
        runner.channel().requestCancel();
        while (!runner.channel().state().ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double took = secondsSince(cancelled);
        runner.join();
        const batch::RunState state = runner.channel().state();
        if (state.stoppedAt == 0) {
            ++finishedFirst;
            std::fprintf(table, "cycle %3d: ended before its cancel at %.2f s%s\n", cycle + 1, cancelAt,
                         state.failure ? (" with a failure: " + state.failure->message).c_str() : "");
            continue;
        }
        stops.push_back(took);
        std::fprintf(table, "cycle %3d: cancel at %5.2f s (%s), stopped at point %d after %.3f s\n", cycle + 1,
                     cancelAt, progress.c_str(), state.stoppedAt, took);
        std::fflush(table);
    }
    if (!stops.empty()) {
        std::sort(stops.begin(), stops.end());
        const double median = stops.size() % 2 ? stops[stops.size() / 2]
                                               : (stops[stops.size() / 2 - 1] + stops[stops.size() / 2]) / 2;
        std::fprintf(table, "cancel to end over %zu cancelled runs: median %.3f s, worst %.3f s (%d ended first)\n",
                     stops.size(), median, stops.back(), finishedFirst);
    }
    fs::remove_all(scratch);  // the photographs made here, the output folders and the working folders
    return 0;
}
