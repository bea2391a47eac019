// Time of one evaluation of the frontal face detectors on one core, per build (dlib's portable build,
// dlib built for AVX2, that build with the tiled filtering), on photographs shrunk to a long side of
// 2500 and of 1000 pixels (the orientation trial's size and the face image's). Prints the CPU
// milliseconds per call (the median of the rounds) and checks that every build found the same.
//
//   hog_bench [--rounds N] [--sizes 2500,1000] [--build portable|dlibAvx2|tiled] PHOTO...
//
// --build times one build alone (for a profiler). Without photographs, the Debian portraits serve.
#include "face/dlib_models.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlib/image_processing/frontal_face_detector.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace kadrello::face;

namespace {

// Processor time of the calling thread alone: waiting and preemption don't count, nor would work
// handed to other threads. The clock's zero has no use here, so only the difference of two
// readings means anything.
double cpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

cv::Mat shrunkTo(const cv::Mat& photo, int longSide) {
    const double scale = double(longSide) / std::max(photo.cols, photo.rows);
    cv::Mat out;
    cv::resize(photo, out, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    return out;
}

struct Timed {
    double medianMs = 0;
    std::vector<Detection> found;
};

// Needs at least one round, or there is no sample to take the median from.
Timed time(const DlibFaceDetectors& detectors, const cv::Mat& image, int rounds) {
    Timed timed;
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const double start = cpuMilliseconds();
        // Each round overwrites the last one's detections, so the comparison between builds sees
        // the final round only.
        timed.found = detectors.run(image);
        ms.push_back(cpuMilliseconds() - start);
    }
    std::sort(ms.begin(), ms.end());
    // With 5 rounds this is index 2, the middle one; with 4 it is also index 2, the slower of the
    // middle two.
    timed.medianMs = ms[ms.size() / 2];
    return timed;
}

// Exact on purpose, with no tolerance on the confidence; the order counts too, so the same faces
// listed differently are a difference.
bool same(const std::vector<Detection>& a, const std::vector<Detection>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].rect != b[i].rect || a[i].confidence != b[i].confidence) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<int> sizes = {2500, 1000};
    std::vector<std::string> files;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            // Raised to 1 at least, as the median needs a sample.
            rounds = std::max(1, std::stoi(argv[++i]));
        } else if (arg == "--sizes" && i + 1 < argc) {
            // A given list replaces the default sizes instead of adding to them.
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string size; std::getline(list, size, ',');) sizes.push_back(std::stoi(size));
        } else if (arg == "--build" && i + 1 < argc) {
            only = argv[++i];
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        files = {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                 "/usr/share/doc/libdlib19.1/examples/faces/2008_001322.jpg",
                 "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"};

    const std::map<std::string, HogBuild> builds = {
        {"portable", HogBuild::portable}, {"dlibAvx2", HogBuild::dlibAvx2}, {"tiled", HogBuild::tiled}};
    // The maps iterate alphabetically (dlibAvx2, portable, tiled), so this list sets the order of
    // the columns and of the timing.
    const std::vector<std::string> order = {"portable", "dlibAvx2", "tiled"};
    std::map<std::string, std::unique_ptr<DlibFaceDetectors>> detectors;
    // Built once before any timing, so that construction stays out of the figures.
    for (const auto& [name, build] : builds)
        if (only.empty() || only == name)
            detectors[name] = std::make_unique<DlibFaceDetectors>(
                std::vector<HogDetector>{dlib::get_frontal_face_detector()}, build);

    std::printf("%-40s %5s %6s", "photograph", "side", "faces");
    for (const auto& name : order)
        if (detectors.count(name)) std::printf(" %11s", (name + " ms").c_str());
    std::printf("\n");
    // Sums of the medians, by long side and then by build.
    std::map<int, std::map<std::string, double>> totals;
    bool allSame = true;
    for (const std::string& file : files) {
        const cv::Mat photo = cv::imread(file, cv::IMREAD_COLOR);
        if (photo.empty()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            continue;
        }
        for (int side : sizes) {
            const cv::Mat image = shrunkTo(photo, side);
            std::map<std::string, Timed> timed;
            for (const auto& name : order)
                if (detectors.count(name)) timed[name] = time(*detectors[name], image, rounds);
            // The reference is the alphabetically first build that ran: dlibAvx2 when all three
            // do. With one build alone it is compared with itself and always agrees.
            const auto& first = timed.begin()->second.found;
            std::printf("%-40s %5d %6zu", file.substr(file.find_last_of('/') + 1).c_str(), side, first.size());
            for (const auto& name : order) {
                if (!timed.count(name)) continue;
                std::printf(" %11.1f", timed[name].medianMs);
                totals[side][name] += timed[name].medianMs;
                if (!same(timed[name].found, first)) {
                    std::printf(" (%s differs)", name.c_str());
                    allSame = false;
                }
            }
            std::printf("\n");
        }
    }
    // Sides come out ascending, 1000 before 2500, whatever order they were measured in.
    for (const auto& [side, byBuild] : totals) {
        std::printf("%-40s %5d %6s", "sum", side, "");
        for (const auto& name : order)
            if (byBuild.count(name)) std::printf(" %11.1f", byBuild.at(name));
        std::printf("\n");
    }
    // A difference in any row makes the exit status 1, so a script can check for it without
    // reading the table.
    return allSame ? 0 : 1;
}
