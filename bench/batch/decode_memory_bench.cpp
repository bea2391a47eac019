// Peak memory of a whole batch run over a folder of huge photographs on many threads, with the decode
// budget in place: 16 copies of a 150-megapixel progressive 4:4:4 JPEG (whose decode holds a
// coefficient buffer beside the picture) beside 16 baseline files of the same size. Each folder runs
// in a fresh process (the peak, VmHWM, is the process's own); the parent prints the budget, the peak
// and the time per folder. The parent watches each run's resident memory and kills a run that passes
// --cap-mb, so that the machine never goes past it.
//
//   ./decode_memory_bench [--photo FILE] [--copies N] [--threads N] [--budget-mb N] [--cap-mb N]
// --photo: the progressive file (default: the reproducer of the shared folder); --budget-mb: a decode
// budget instead of the machine's.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_worker.h"
#include "batch/run_branches.h"
#include "render/decode_budget.h"
#include "render/sheet_composer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kadrello;
using Clock = std::chrono::steady_clock;

const char* kProgressive = "/work/shared/repro/photo-progressive-444-150MP-887KB-1.4GB.jpg";
constexpr int kWidth = 14204, kHeight = 10652;

struct Settings {
    fs::path photo = kProgressive;
    int copies = 16;
    int threads = 16;
    long budgetMb = 0;  // 0: the machine's budget
    long capMb = 7000;
    fs::path child;     // set in a run's process: the folder it runs over
};

Settings parse(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--photo") s.photo = value;
        else if (key == "--copies") s.copies = std::stoi(value);
        else if (key == "--threads") s.threads = std::stoi(value);
        else if (key == "--budget-mb") s.budgetMb = std::stol(value);
        else if (key == "--cap-mb") s.capMb = std::stol(value);
        else if (key == "--child") s.child = value;
    }
    return s;
}

// A field of /proc/<pid>/status in MB ("VmHWM:", "VmRSS:"); -1 when the process is gone.
long statusMb(const std::string& pid, const char* field)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kilobytes = 0;
            status >> kilobytes;
            return kilobytes / 1024;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// A baseline 4:4:4 JPEG of the size given, smooth with a little noise as a scan would be.
void writeBaseline444(const fs::path& file, int width, int height)
{
    cv::Mat small(height / 64, width / 64, CV_8UC3), picture;
    cv::randu(small, 0, 255);
    cv::resize(small, picture, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    FILE* out = std::fopen(file.c_str(), "wb");
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = picture.ptr<JSAMPLE>(static_cast<int>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(out);
}

std::vector<std::string> copiesInto(const fs::path& folder, const fs::path& photo, int copies)
{
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < copies; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "scan_%02d.jpg", i + 1);
        fs::copy_file(photo, folder / name, fs::copy_options::overwrite_existing);
        names.push_back(name);
    }
    return names;
}

sizes::OutputEntryPtr passport()
{
    auto photo = std::make_shared<sizes::photoSizeClass>("35x45", 3.5, 4.5, 0.9, 0, -5, "0.4:4.1", "0.3:3.2");
    return sizes::makeSinglePhotoEntry(photo, {1.75, 2.25});
}

// The whole run over `folder` as the window runs it: face finding with its decodes ahead, every
// photograph trimmed whether or not a face is found.
int runFolder(const Settings& s)
{
    std::optional<render::DecodeBudgetForTests> budget;
    if (s.budgetMb > 0) budget.emplace(static_cast<std::uint64_t>(s.budgetMb) << 20);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(s.child)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());

    auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    face::LoaderOptions loader;
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["bench"] = face::FolderEntry{s.child.string(), names, 0};
    loader.folders = folders;
    loader.currentDir = "bench";
    loader.forceTrim = true;
    loader.search.speedval = 2500;

    const fs::path scratch = s.child.parent_path() / ("out-" + s.child.filename().string());
    fs::create_directories(scratch);
    batch::RunSnapshot snapshot;
    snapshot.folders = {batch::FolderJob{"bench", s.child.string(), names, 0}};
    snapshot.currentDir = "bench";
    snapshot.tboxinfo = passport();
    snapshot.outputName = snapshot.tboxinfo->name;
    auto store = std::make_shared<AdjustmentStore>();
    for (const std::string& name : names) (*store)["bench"][name]["35x45"] = PhotoParam{};
    snapshot.adjustments = store;
    snapshot.sharpness = 0.1;
    snapshot.outputToChosenRoot = true;
    snapshot.chosenRoot = scratch.string();
    snapshot.tmpPath = scratch.string();
    snapshot.threads = s.threads;
    snapshot.qrSelectText = "QR無し";
    const batch::RunServices services = batch::programRunServices(finder, loader);
    batch::RunChannel channel;
    const auto start = Clock::now();
    batch::cutDo(snapshot, services, channel);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const batch::RunState state = channel.state();
    std::printf("RESULT budget %llu MB  peak (VmHWM) %ld MB  %.1f s  %zu photographs%s%s\n",
                static_cast<unsigned long long>(render::decodeBudgetBytes() >> 20), statusMb("self", "VmHWM:"),
                elapsed, names.size(), state.failure ? "  failed: " : "",
                state.failure ? state.failure->message.c_str() : "");
    return 0;
}

// Runs the folder in a fresh process, killed past the cap; prints what the run printed.
void runCase(const char* what, const fs::path& folder, const Settings& s)
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string threads = std::to_string(s.threads), budget = std::to_string(s.budgetMb);
    const std::string out = folder.string() + ".out";
    std::vector<std::string> args = {self, "--child", folder.string(), "--threads", threads, "--budget-mb", budget};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &files, nullptr, argv.data(), environ) != 0) {
        std::printf("%s: cannot start\n", what);
        return;
    }
    posix_spawn_file_actions_destroy(&files);
    long highest = 0;
    bool killed = false;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        const long rss = statusMb(std::to_string(pid), "VmRSS:");
        highest = std::max(highest, rss);
        if (rss > s.capMb && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string result;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("RESULT", 0) == 0) result = line.substr(7);
    std::printf("%-36s %s\n", what,
                killed ? ("killed at the cap: resident " + std::to_string(highest) + " MB").c_str() : result.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const Settings s = parse(argc, argv);
    if (!s.child.empty()) return runFolder(s);
    const fs::path scratch = fs::temp_directory_path() / ("kadrello-decode-memory-" + std::to_string(::getpid()));
    std::printf("%d copies on %d threads, decode budget %s, cap %ld MB\n", s.copies, s.threads,
                s.budgetMb > 0 ? (std::to_string(s.budgetMb) + " MB").c_str() : "of the machine", s.capMb);
    std::fflush(stdout);
    copiesInto(scratch / "progressive", s.photo, s.copies);
    writeBaseline444(scratch / "baseline.jpg", kWidth, kHeight);
    copiesInto(scratch / "baseline", scratch / "baseline.jpg", s.copies);
    fs::remove(scratch / "baseline.jpg");
    runCase("progressive 4:4:4, 150 MP", scratch / "progressive", s);
    runCase("baseline 4:4:4, 150 MP", scratch / "baseline", s);
    fs::remove_all(scratch);
    return 0;
}
