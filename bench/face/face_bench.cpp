// Photographs per second and peak memory of the per-photo loader over a folder of photographs, at the
// preview size and at batch quality 2500, on one thread and on N threads, beside the time of decoding
// the same files alone. Each measurement runs in a child process so that its peak memory is its own.
// The models are created before the clock starts (their creation is reported apart), and each
// run loads a multiple of its thread count of photographs (the folder's, repeated under other names
// where needed), so that every thread works the same number of rounds.
//
//   face_bench [--folder DIR] [--csv FILE] [--threads N] [--peer CMD] [--resources DIR]
//
// --resources takes the models from DIR/models instead of the program's (a studio's model file in place
// of a shipped one, say).
// --csv writes, per photograph of the batch run, the quarter turn, face box, head-frame corners and
// placement in the pixels of the full-size upright photograph (to calibrate the head-frame stand-in).
// --peer times another program over the same folder, once per thread count, and prints our batch
// speed against its speed. CMD runs through /bin/sh with the folder as "$1" and the thread count as
// "$2" (e.g. --peer 'cropper --threads "$2" "$1"'); its output goes to standard error.
#include "core/resource_folder.h"
#include "face/face_finder.h"
#include "face/image_ops.h"
#include "face/mesh_landmarks.h"
#include "face/photo_loader.h"
#include "ml/model_cache.h"
#include "ml/person_segmenter.h"
#include "render/image_io.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

using namespace kadrello;
using namespace kadrello::face;

namespace {

struct Settings {
    std::filesystem::path folder = "/usr/share/doc/libdlib19.1/examples/faces";
    std::filesystem::path csv;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::string peer;
};

std::vector<std::string> photographs(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The photographs of the folder, repeated under other names (links in `spare`) until their number is a
// multiple of `threads`: the caches are keyed by path, so a repeat is searched afresh.
std::vector<std::string> evenRounds(const Settings& settings, const std::vector<std::string>& names,
                                    unsigned threads, const std::filesystem::path& spare) {
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back((settings.folder / name).string());
    const std::size_t total = (names.size() + threads - 1) / threads * threads;
    for (std::size_t i = names.size(); i < total; ++i) {
        const std::string& name = names[i % names.size()];
        const auto link = spare / ("r" + std::to_string(i / names.size()) + "_" + name);
        if (!std::filesystem::exists(link)) std::filesystem::create_symlink(settings.folder / name, link);
        paths.push_back(link.string());
    }
    return paths;
}

// Runs `work(index)` for every photograph on `threads` threads.
template <typename Work>
double timed(std::size_t count, unsigned threads, Work work) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < count;) work(i);
        });
    for (auto& thread : pool) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Options of a load of `path`, shown in the preview as the only photograph of its folder.
LoaderOptions optionsFor(const std::string& path) {
    const std::filesystem::path file(path);
    auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
    (*folders)["bench"] = FolderEntry{file.parent_path().string(), {file.filename().string()}, 0};
    LoaderOptions options;
    options.folders = folders;
    options.currentDir = "bench";
    options.forceTrim = true;
    options.search.speedval = 2500;
    return options;
}

// Every model the loader uses, created and loaded before the clock starts, with a net for each thread.
void createModels(FaceFinder& finder, unsigned threads) {
    auto& models = finder.models();
    models.detectors();
    models.predictor();
    models.eye();
    models.kuchi();
    models.hana();
    models.segmenter();
    ml::sharedResourceModel(ml::kSelfieSegmenterModel)->reserveNets(threads);
    ml::sharedResourceModel(kFaceMeshModel)->reserveNets(threads);
}

dlib::dpoint toUpright(dlib::dpoint p, const cv::Mat& face, double tmpDeg, double scale) {
    // Undo the tilt about the centre the search turned about, then scale to the full resolution.
    const double cx = static_cast<int>(face.cols / 2.0), cy = static_cast<int>(face.rows / 2.0);
    const double t = -tmpDeg * M_PI / 180.0;
    const double x = cx + (p.x() - cx) * std::cos(t) - (p.y() - cy) * std::sin(t);
    const double y = cy + (p.x() - cx) * std::sin(t) + (p.y() - cy) * std::cos(t);
    return {x * scale, y * scale};
}

void writeCsvRow(std::ofstream& out, const LoadedPhoto& photo, const std::optional<FaceRecord>& record) {
    out << photo.fileName << ',' << (record ? record->rGet : kNoFace);
    const double tmpDeg = record ? record->tmpDeg : 0.0;
    const double scale = static_cast<double>(photo.noresizeImg.size().height) / photo.resizedImg.rows;
    if (photo.rect) {
        const auto lt = toUpright(dlib::dpoint(photo.rect->left(), photo.rect->top()), photo.resizedImg, tmpDeg, scale);
        const auto rb = toUpright(dlib::dpoint(photo.rect->right(), photo.rect->bottom()), photo.resizedImg, tmpDeg, scale);
        out << ',' << lt.x() << ',' << lt.y() << ',' << rb.x() << ',' << rb.y();
    } else {
        out << ",,,,";
    }
    const CuttingInfo& info = *photo.cuttingInfo;
    const double frameH = 800.0 / info.zoom, frameW = frameH * 0.75;
    const double t = -info.deg * M_PI / 180.0;  // deg is negative for a frame turned clockwise
    for (const auto& [u, v] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}) {
        const double dx = u * frameW, dy = v * frameH;
        const dlib::dpoint corner(info.centerX + dx * std::cos(t) - dy * std::sin(t),
                                  info.centerY + dx * std::sin(t) + dy * std::cos(t));
        const auto p = toUpright(corner, photo.resizedImg, tmpDeg, scale);
        out << ',' << p.x() << ',' << p.y();
    }
    const auto centre = toUpright(dlib::dpoint(info.centerX, info.centerY), photo.resizedImg, tmpDeg, scale);
    out << ',' << centre.x() << ',' << centre.y() << ',' << info.deg - tmpDeg << ',' << info.zoom / scale << '\n';
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Speed, the processor time each photograph took on all threads together, and peak memory.
void report(const char* what, unsigned threads, std::size_t loads, double seconds, double cpu) {
    std::printf("%-26s threads %2u  %7.2f photos/s  %6.3f CPU-s/photo  peak %7ld KB\n", what, threads,
                loads / seconds, cpu / loads, peakKilobytes());
}

void decodeOnly(const std::vector<std::string>& paths, unsigned threads) {
    const double cpu = cpuSeconds();
    const double seconds = timed(paths.size(), threads, [&](std::size_t i) { render::my_imread(paths[i]); });
    report("decode only (floor)", threads, paths.size(), seconds, cpuSeconds() - cpu);
}

// Loads every path on `threads` threads; returns the batch speed in photographs per second.
double loaderRun(const Settings& settings, const std::vector<std::string>& paths, unsigned threads, bool preview) {
    const auto created = std::chrono::steady_clock::now();
    FaceFinder finder(applicationModelFactories(), photoFileReader());
    createModels(finder, threads);
    std::printf("%-26s %.2f s, resident %ld KB\n", "models created in", secondsSince(created), residentKilobytes());
    std::vector<std::optional<LoadedPhoto>> results(settings.csv.empty() ? 0 : paths.size());
    const double cpu = cpuSeconds();
    // A batch on one loader thread decodes the next photograph meanwhile on another core, as the batch
    // worker does; with a loader thread per core there is no core to spare for it.
    const bool readAhead = !preview && threads == 1;
    const double seconds = timed(paths.size(), threads, [&](std::size_t i) {
        if (readAhead && i + 1 < paths.size()) finder.readAhead(paths[i + 1]);
        const LoaderOptions options = optionsFor(paths[i]);
        const std::string name = std::filesystem::path(paths[i]).filename().string();
        LoadedPhoto photo = preview ? loadTrimingOrgImg(finder, options) : loadTrimingOrgImg(finder, options, name);
        if (!results.empty()) results[i] = std::move(photo);
    });
    report(preview ? "loader, preview (750)" : "loader, batch (2500)", threads, paths.size(), seconds,
           cpuSeconds() - cpu);
    std::printf("%-26s segmenter %zu, face mesh %zu\n", "nets in the model pools",
                ml::sharedResourceModel(ml::kSelfieSegmenterModel)->pooledNets(),
                ml::sharedResourceModel(kFaceMeshModel)->pooledNets());
    if (!results.empty()) {
        std::ofstream out(settings.csv);
        out << "file,quarter_turn,face_left,face_top,face_right,face_bottom,lt_x,lt_y,rt_x,rt_y,rb_x,rb_y,lb_x,lb_y,"
               "centerX,centerY,deg,zoom\n";
        for (const auto& photo : results)
            if (photo) writeCsvRow(out, *photo, finder.faceSearch().cachedRecord(photo->path));
    }
    return paths.size() / seconds;
}

// What one more net of each shipped model costs in memory, weights and working buffers: the pools grow
// by one net per thread that runs a model at the same moment as the others.
void poolMemory() {
    constexpr std::size_t kMore = 8;
    long perThread = 0;
    for (const char* name : {ml::kSelfieSegmenterModel, kFaceMeshModel}) {
        const auto model = ml::sharedResourceModel(name);
        model->reserveNets(1);  // OpenCV's own first-use allocations are not the pool's
        const long before = residentKilobytes();
        model->reserveNets(1 + kMore);
        const long perNet = (residentKilobytes() - before) / static_cast<long>(kMore);
        std::printf("%-26s %s: %ld KB per net\n", "model pool", name, perNet);
        perThread += perNet;
    }
    std::printf("%-26s %ld KB per thread\n", "model pools add", perThread);
}

// Runs the peer command over the folder; its speed in photographs per second.
double peerRun(const Settings& settings, std::size_t photographs, unsigned threads) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        const std::string count = std::to_string(threads);
        // The folder and the count are arguments of the shell, never spliced into the command text.
        execl("/bin/sh", "sh", "-c", settings.peer.c_str(), "sh", settings.folder.c_str(), count.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("peer command failed (status %d)\n", status);
    std::printf("%-26s threads %2u  %7.2f photos/s\n", "peer", threads, photographs / seconds);
    return photographs / seconds;
}

// Runs `run` in a child process (its own peak memory); returns what it wrote to the pipe, or 0.
template <typename Run>
double inChild(Run run) {
    std::fflush(stdout);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return 0.0;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        double value = 0.0;
        try {
            value = run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            std::fflush(stdout);
            _exit(1);
        }
        std::fflush(stdout);
        if (write(pipeEnds[1], &value, sizeof value) != sizeof value) _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    double value = 0.0;
    if (read(pipeEnds[0], &value, sizeof value) != sizeof value) value = 0.0;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--folder") settings.folder = argv[i + 1];
        else if (flag == "--csv") settings.csv = argv[i + 1];
        else if (flag == "--threads") settings.threads = static_cast<unsigned>(std::stoul(argv[i + 1]));
        else if (flag == "--peer") settings.peer = argv[i + 1];
        else if (flag == "--resources") setResourceFolder(argv[i + 1]);
        else {
            std::cerr << "usage: face_bench [--folder DIR] [--csv FILE] [--threads N] [--peer CMD] [--resources DIR]\n";
            return 2;
        }
    }
    const auto names = photographs(settings.folder);
    std::printf("%zu photographs in %s\n", names.size(), settings.folder.c_str());
    if (names.empty()) return 1;
    char spareTemplate[] = "/tmp/face_bench.XXXXXX";
    if (!mkdtemp(spareTemplate)) return 1;
    const std::filesystem::path spare = spareTemplate;
    inChild([] {
        poolMemory();
        return 0.0;
    });
    for (unsigned threads : {1u, settings.threads}) {
        const auto paths = evenRounds(settings, names, threads, spare);
        std::printf("-- %u thread(s), %zu loads\n", threads, paths.size());
        inChild([&] {
            decodeOnly(paths, threads);
            return 0.0;
        });
        inChild([&] { return loaderRun(settings, paths, threads, true); });
        Settings batch = settings;
        if (threads != 1) batch.csv.clear();
        const double ours = inChild([&] { return loaderRun(batch, paths, threads, false); });
        if (!settings.peer.empty()) {
            const double peer = peerRun(settings, names.size(), threads);
            std::printf("%-26s threads %2u  %7.2f x the peer's speed\n", "loader, batch / peer", threads, ours / peer);
        }
    }
    std::filesystem::remove_all(spare);
    return 0;
}
