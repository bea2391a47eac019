// A whole batch run over a folder of 24-megapixel portraits: photographs per second on one thread and
// on every core, beside the floor of the same files (decoding each photograph and encoding one
// 300-dpi sheet of the run's size for it, on as many threads).
//
// The portraits are made here from the astronaut photograph of python3-skimage (4000 × 6000 with a
// little noise, written as camera-like JPEG files), or taken from --folder DIR.
//   ./batch_bench [--folder DIR] [--count N] [--background]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_worker.h"
#include "render/image_io.h"
#include "render/sheet_composer.h"

namespace {

namespace fs = std::filesystem;
using namespace kadrello;

// Read only when no --folder is given, so a run over one's own photographs does not need
// python3-skimage installed.
const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

struct Settings {
    fs::path folder;
    int count = 8;
    bool background = false;
};

// The source is decoded and enlarged once, then every file gets noise of its own, so no two
// portraits hold the same bytes to encode. The returned names are bare file names in number order,
// which the callers join to the folder. A count of zero or less gives an empty list.
std::vector<std::string> makePortraits(const fs::path& folder, int count)
{
    const cv::Mat source = cv::imread(kPortrait, cv::IMREAD_COLOR);
    if (source.empty())
        throw std::runtime_error(std::string("missing ") + kPortrait);
    cv::Mat scaled;
    cv::resize(source, scaled, cv::Size(4000, 6000), 0, 0, cv::INTER_CUBIC);
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // Signed 16-bit samples let the noise go below zero and the sum leave 0 to 255 for a
        // moment. The last convertTo saturates: 254 plus 5 is 259 and is stored as 255, where
        // plain 8-bit wrapping would give a dark speck.
        cv::Mat noise(scaled.size(), CV_16SC3), noisy;
        cv::randn(noise, 0, 3);
        scaled.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(noisy, CV_8UC3);
        const std::string name = "portrait_" + std::to_string(i + 1) + ".jpg";
        cv::imwrite((folder / name).string(), noisy, {cv::IMWRITE_JPEG_QUALITY, 92});
        names.push_back(name);
    }
    return names;
}

// Looks at the folder itself, not its subfolders, and compares extensions in lower case, so
// IMG.JPG is taken too.
std::vector<std::string> photographs(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png")
            names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order; sorting gives both thread counts the same list in the
    // same order.
    std::sort(names.begin(), names.end());
    return names;
}

int allCores()
{
    // hardware_concurrency may return 0 when the number is unknown, and a pool of no threads would
    // do no work.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The passport size at 300 dpi: one 3.5 × 4.5 cm sheet per photograph.
sizes::OutputEntryPtr passport()
{
    auto photo = std::make_shared<sizes::photoSizeClass>("35x45", 3.5, 4.5, 0.9, 0, -5, "0.4:4.1", "0.3:3.2");
    // The second argument is half of each side: 3.5 / 2 = 1.75 and 4.5 / 2 = 2.25.
    return sizes::makeSinglePhotoEntry(photo, {1.75, 2.25});
}

// Workers share one counter and one read-only sheet. Each decodes a photograph, drops the picture
// and encodes the same grey sheet, so the figure holds file reading, decoding and encoding but no
// face finding or composing.
void floorRun(const fs::path& folder, const std::vector<std::string>& names, int threads, const fs::path& scratch)
{
    const sizes::OutputEntryPtr entry = passport();
    // cv::Mat takes rows before columns, hence the height first.
    const cv::Mat sheet(render::lengthInPixels(entry->h, 300), render::lengthInPixels(entry->w, 300), CV_8UC3,
                        cv::Scalar::all(220));
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The atomic increment hands each index to one thread only. With 8 files and 4 threads
            // the counter ends at 12, as every thread's last take lies past the end and stops it.
            for (std::size_t i; (i = next++) < names.size();) {
                render::my_imread(folder / names[i]);
                // The source's extension stays in the name, so a.jpg and a.png do not write to the
                // same file.
                render::my_imwrite(scratch / (names[i] + ".floor.jpg"), sheet, false, 300);
            }
        });
    // The threads hold references to this function's locals, so they must all end before it
    // returns, and before the clock is read.
    for (auto& thread : pool)
        thread.join();
    std::printf("%-34s threads %2d  %7.2f photos/s\n", "floor: decode + encode one sheet", threads,
                names.size() / seconds(start));
}

// Builds the finder, the loader's options and the run's snapshot before the clock starts, then
// times cutDo, called on this thread. The finder is new in each call, so the run on every core
// cannot reuse what the single-threaded one left in it.
void wholeRun(const Settings& settings, const fs::path& folder, const std::vector<std::string>& names, int threads,
              const fs::path& scratch)
{
    auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    face::LoaderOptions loader;
    // The key "bench" ties the pieces together: the loader's folder map, both currentDir fields,
    // the folder job and the adjustments all use it and have to change together.
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["bench"] = face::FolderEntry{folder.string(), names, 0};
    loader.folders = folders;
    loader.currentDir = "bench";
    loader.forceTrim = true;
    loader.search.speedval = 2500;

    batch::RunSnapshot snapshot;
    snapshot.folders = {batch::FolderJob{"bench", folder.string(), names, 0}};
    snapshot.currentDir = "bench";
    snapshot.tboxinfo = passport();
    snapshot.outputName = snapshot.tboxinfo->name;
    // Nested by folder, photograph and size name. The last key, "35x45", repeats the name given to
    // the size in passport().
    auto store = std::make_shared<AdjustmentStore>();
    for (const std::string& name : names)
        (*store)["bench"][name]["35x45"] = PhotoParam{};
    snapshot.adjustments = store;
    snapshot.background.replaceBackground = settings.background;
    snapshot.background.background = {cv::Mat(1200, 900, CV_8UC3, cv::Scalar(230, 160, 60)), "ﾆｼﾞﾐ除去中"};
    snapshot.sharpness = 0.1;
    snapshot.outputToChosenRoot = true;
    // The thread count is part of the folder name, as in run1 and run8, which keeps the outputs of
    // different thread counts apart.
    snapshot.chosenRoot = (scratch / ("run" + std::to_string(threads))).string();
    snapshot.tmpPath = scratch.string();
    snapshot.threads = threads;

    batch::RunServices services;
    services.loadPhoto = batch::faceFinderLoader(finder, loader);
    batch::RunChannel channel;
    const auto start = std::chrono::steady_clock::now();
    batch::cutDo(snapshot, services, channel);
    const double elapsed = seconds(start);
    const batch::RunState state = channel.state();
    if (state.failure)
        std::printf("run failed: %s\n", state.failure->message.c_str());
    std::printf("%-34s threads %2d  %7.2f photos/s\n", settings.background ? "whole run, background replaced" : "whole run",
                threads, names.size() / elapsed);
}

}  // namespace

int main(int argc, char** argv)
{
    Settings settings;
    // A flag that takes a value is accepted only when another word follows it, and ++i steps over
    // that value. Unknown words are skipped.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            settings.folder = argv[++i];
        else if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
            settings.count = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--background"))
            settings.background = true;
    }
    const fs::path scratch = fs::temp_directory_path() / ("kadrello-batch-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    // Only portraits made here go under scratch. A folder given by the user stays outside it, so
    // the remove_all at the end leaves those photographs alone.
    const fs::path folder = settings.folder.empty() ? scratch / "photos" : settings.folder;
    const std::vector<std::string> names =
        settings.folder.empty() ? makePortraits(folder, settings.count) : photographs(folder);
    std::printf("%zu photographs in %s\n", names.size(), folder.c_str());

    for (const int threads : {1, allCores()}) {
        floorRun(folder, names, threads, scratch);
        wholeRun(settings, folder, names, threads, scratch);
    }
    rusage usage{};
    // On Linux ru_maxrss is in kilobytes, hence the division by 1024. It is the peak of the whole
    // process so far, the making of the portraits included, not of one run.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %ld MB\n", usage.ru_maxrss / 1024);
    fs::remove_all(scratch);
    return 0;
}
