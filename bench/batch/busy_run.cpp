/*
 * Prepares what a bench needs to time plate-reading runs: flags, photographs, a run snapshot and
 * the run's services. A bench reads its flags first, then calls prepareBusyBench, which writes the
 * photographs and turns stdout away from the terminal. The folder and names it returns go to both
 * busyRunSnapshot and busyRunServices, which have to describe the same photographs under the same
 * key, "bench". Removing the scratch folder is left to the caller.
 */
#include "busy_run.h"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/run_branches.h"
#include "plate_scenes.h"
#include "render/sheet_composer.h"

namespace kadrello::bench {
namespace {

namespace fs = std::filesystem;

// A 4000 × 6000 portrait with a tiled wall at its top left (sixty candidate boxes: the window search)
// and camera noise; every photograph but each fourth carries a plate on the chest, and each sixth shows
// no person at all (its load goes through every trial of the face search). With `allPlated` each one
// shows a person with a plate, which the search finds in a few seconds instead of minutes.
cv::Mat busyPhotograph(int index, bool allPlated)
{
    cv::Mat photo;
    // The two remainders are independent: index 5 is a plain wall that still gets a plate (5 % 4
    // is 1), while index 11 has neither person nor plate.
    if (index % 6 == 5 && !allPlated)
        photo = cv::Mat(6000, 4000, CV_8UC3, cv::Scalar(150, 160, 170));
    else
        cv::resize(plates::test::portrait("astronaut", 1000).value(), photo, cv::Size(4000, 6000), 0, 0,
                   cv::INTER_CUBIC);
    // Tiles of 100 pixels stand 125 apart, leaving dark gaps of 25. Ten columns and six rows fill
    // the 1250 × 750 backdrop exactly. Multiplying before dividing matters in integers: 25 / 2
    // alone would be 12.
    const int tile = 100;
    cv::rectangle(photo, cv::Rect(0, 0, tile * 25 / 2, tile * 15 / 2), cv::Scalar(40, 40, 40), cv::FILLED);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 10; ++col)
            cv::rectangle(photo, cv::Rect(col * tile * 5 / 4, row * tile * 5 / 4, tile, tile),
                          cv::Scalar(235, 235, 235), cv::FILLED);
    // The noise goes on before the card is laid, so it is not added to the plate's code.
    cv::Mat noise(photo.size(), CV_16SC3), noisy;
    cv::randn(noise, 0, 3);
    photo.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(photo, CV_8UC3);
    if (index % 4 == 3 && !allPlated)
        return photo;
    // The number makes each plate's payload different from the others.
    const std::string name = "生徒 " + std::to_string(index + 1);
    const cv::Mat card = plates::test::plateCard(plates::test::qrCode(plates::test::platePayload(name), 20), 60);
    return plates::test::layCard(photo, card, {photo.cols * 0.5, photo.rows * 0.8}, 0);
}

std::vector<std::string> makeBusyPhotographs(const fs::path& folder, int count, bool allPlated)
{
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // The prefix keeps the two kinds apart in a shared folder, since the check below goes by
        // name alone. Counting from 100 keeps the names in order when sorted, up to 900
        // photographs.
        const std::string name = (allPlated ? "plated_" : "photo_") + std::to_string(100 + i) + ".jpg";
        // A file already there is kept as it is, so after a change to busyPhotograph a reused
        // folder must be emptied first.
        if (!fs::exists(folder / name))
            cv::imwrite((folder / name).string(), busyPhotograph(i, allPlated), {cv::IMWRITE_JPEG_QUALITY, 92});
        names.push_back(name);
    }
    return names;
}

}  // namespace

bool BenchFlags::has(const std::string& flag) const
{
    return std::find(words_.begin(), words_.end(), flag) != words_.end();
}

// Gives the word after the flag's first appearance, or the fallback when the flag is absent or is
// the last word.
std::string BenchFlags::text(const std::string& flag, const std::string& otherwise) const
{
    const auto at = std::find(words_.begin(), words_.end(), flag);
    return at != words_.end() && at + 1 != words_.end() ? *(at + 1) : otherwise;
}

int BenchFlags::number(const std::string& flag, int otherwise) const
{
    const std::string value = text(flag);
    // The fallback stands for a missing value only; atoi turns a word that is not a number into 0.
    return value.empty() ? otherwise : std::atoi(value.c_str());
}

double BenchFlags::decimal(const std::string& flag, double otherwise) const
{
    const std::string value = text(flag);
    return value.empty() ? otherwise : std::atof(value.c_str());
}

BusyRunFlags readBusyRunFlags(const BenchFlags& flags, int count, double latest)
{
    // The braces fill BusyRunFlags by position, so this order must follow its declaration.
    return {flags.text("--folder"), flags.number("--count", count), flags.decimal("--latest", latest),
            static_cast<unsigned>(flags.number("--seed", 1))};
}

std::optional<BusyBench> prepareBusyBench(const std::string& benchName, const fs::path& folder, int count,
                                          bool allPlated)
{
    // A small trial load: busyPhotograph calls value() on the same portrait, which would throw if
    // it were missing.
    if (!plates::test::portrait("astronaut", 64)) {
        std::fprintf(stderr, "python3-skimage's astronaut photograph is not installed\n");
        return std::nullopt;
    }
    BusyBench bench;
    bench.scratch = fs::temp_directory_path() / ("kadrello-" + benchName + "-" + std::to_string(::getpid()));
    bench.folder = folder.empty() ? bench.scratch / "photos" : folder;
    bench.names = makeBusyPhotographs(bench.folder, count, allPlated);
    // The copy of the descriptor must be made before freopen, which closes stdout's own. Figures
    // written to table then still reach the terminal.
    bench.table = fdopen(dup(STDOUT_FILENO), "w");
    if (!bench.table || !std::freopen("/dev/null", "w", stdout))
        return std::nullopt;
    return bench;
}

batch::RunSnapshot busyRunSnapshot(const fs::path& folder, const std::vector<std::string>& names,
                                   const fs::path& scratch)
{
    batch::RunSnapshot snapshot;
    snapshot.folders = {batch::FolderJob{"bench", folder.string(), names, 0}};
    snapshot.currentDir = "bench";
    auto photo = std::make_shared<sizes::photoSizeClass>("35x45", 3.5, 4.5, 0.9, 0, -5, "0.4:4.1", "0.3:3.2");
    snapshot.tboxinfo = sizes::makeSinglePhotoEntry(photo, {1.75, 2.25});
    snapshot.outputName = snapshot.tboxinfo->name;
    // Every photograph gets default adjustments under the size name "35x45", the same name as the
    // size above.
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

// The finder comes from the caller, so its caches last from run to run until the caller clears
// them.
batch::RunServices busyRunServices(const std::shared_ptr<face::FaceFinder>& finder, const fs::path& folder,
                                   const std::vector<std::string>& names)
{
    face::LoaderOptions loader;
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["bench"] = face::FolderEntry{folder.string(), names, 0};
    loader.folders = folders;
    loader.currentDir = "bench";
    loader.search.speedval = 2500;
    return batch::programRunServices(finder, loader);
}

}  // namespace kadrello::bench
