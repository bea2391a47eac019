// Photographs per second and peak memory of the per-photo loader over a folder of photographs, at the
// preview size and at batch quality 2500, on one thread and on all cores, beside the time of decoding
// the same files alone. Each measurement runs in a child process so that its peak memory is its own.
//
//   face_bench [--folder DIR] [--csv FILE] [--threads N]
//
// --csv writes, per photograph of the batch run, the quarter turn, face box, head-frame corners and
// placement in the pixels of the full-size upright photograph (to calibrate the head-frame stand-in).
#include "core/resource_folder.h"
#include "face/face_finder.h"
#include "face/image_ops.h"
#include "face/photo_loader.h"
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

LoaderOptions optionsFor(const Settings& settings, const std::vector<std::string>& names, int shown) {
    auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
    (*folders)["bench"] = FolderEntry{settings.folder.string(), names, shown};
    LoaderOptions options;
    options.folders = folders;
    options.currentDir = "bench";
    options.forceTrim = true;
    options.search.speedval = 2500;
    return options;
}

FaceFinder makeFinder() { return FaceFinder(applicationModelFactories(), photoFileReader()); }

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
    const double scale = static_cast<double>(photo.noresizeImg.rows) / photo.resizedImg.rows;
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

void decodeOnly(const Settings& settings, const std::vector<std::string>& names, unsigned threads) {
    const double seconds = timed(names.size(), threads, [&](std::size_t i) {
        render::my_imread(settings.folder / names[i]);
    });
    std::printf("%-26s threads %2u  %7.2f photos/s  peak %7ld KB\n", "decode only (floor)", threads,
                names.size() / seconds, peakKilobytes());
}

void loaderRun(const Settings& settings, const std::vector<std::string>& names, unsigned threads, bool preview) {
    FaceFinder finder = makeFinder();
    std::vector<std::optional<LoadedPhoto>> results(settings.csv.empty() ? 0 : names.size());
    const double seconds = timed(names.size(), threads, [&](std::size_t i) {
        const LoaderOptions options = optionsFor(settings, names, static_cast<int>(i));
        LoadedPhoto photo = preview ? loadTrimingOrgImg(finder, options) : loadTrimingOrgImg(finder, options, names[i]);
        if (!results.empty()) results[i] = std::move(photo);
    });
    std::printf("%-26s threads %2u  %7.2f photos/s  peak %7ld KB\n",
                preview ? "loader, preview (750)" : "loader, batch (2500)", threads, names.size() / seconds,
                peakKilobytes());
    if (results.empty()) return;
    std::ofstream out(settings.csv);
    out << "file,quarter_turn,face_left,face_top,face_right,face_bottom,lt_x,lt_y,rt_x,rt_y,rb_x,rb_y,lb_x,lb_y,"
           "centerX,centerY,deg,zoom\n";
    for (const auto& photo : results)
        if (photo) writeCsvRow(out, *photo, finder.faceSearch().cachedRecord(photo->path));
}

template <typename Run>
void inChild(Run run) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        try {
            run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "failed: %s\n", e.what());
            std::fflush(stdout);
            _exit(1);
        }
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--folder") settings.folder = argv[i + 1];
        else if (flag == "--csv") settings.csv = argv[i + 1];
        else if (flag == "--threads") settings.threads = static_cast<unsigned>(std::stoul(argv[i + 1]));
        else {
            std::cerr << "usage: face_bench [--folder DIR] [--csv FILE] [--threads N]\n";
            return 2;
        }
    }
    const auto names = photographs(settings.folder);
    std::printf("%zu photographs in %s\n", names.size(), settings.folder.c_str());
    if (names.empty()) return 1;
    for (unsigned threads : {1u, settings.threads}) {
        inChild([&] { decodeOnly(settings, names, threads); });
        inChild([&] { loaderRun(settings, names, threads, true); });
        Settings batch = settings;
        if (threads != 1) batch.csv.clear();
        inChild([&] { loaderRun(batch, names, threads, false); });
    }
    return 0;
}
