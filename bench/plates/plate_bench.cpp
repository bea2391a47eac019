// Plate search time per photograph: Debian portraits enlarged to studio size with a QR plate printed on
// them (upright, turned so far that only the detector fallback finds it) and without a plate, also with
// a tiled wall beside the person (more than 30 candidate boxes: the window search), or the
// photographs of a folder as they are. Each line: the photograph, its candidate boxes, which search
// the box count chose, the seconds of the whole search (fallback included) and what was read.
//
//   plate_bench [--width PIXELS] [--folder DIR] [--repeat N]
#include "batch/plate_search.h"
#include "plate_scenes.h"
#include "render/image_io.h"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

using namespace kadrello;

namespace {

struct Settings {
    int width = 4000;
    std::filesystem::path folder;
    int repeat = 1;
};

Settings parse(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--width") s.width = std::stoi(argv[i + 1]);
        else if (flag == "--folder") s.folder = argv[i + 1];
        else if (flag == "--repeat") s.repeat = std::stoi(argv[i + 1]);
    }
    return s;
}

struct Photo {
    std::string name;
    cv::Mat full;
};

std::vector<Photo> scenes(int width) {
    std::vector<Photo> photos;
    const cv::Mat card = plates::test::plateCard(plates::test::qrCode(plates::test::platePayload("山田 太郎"), width / 200), width / 60);
    for (const char* name : {"astronaut", "2009_004587", "2008_001322"}) {
        auto photo = plates::test::portrait(name, width);
        if (!photo) continue;
        const cv::Point2d chest(photo->cols * 0.5, photo->rows * 0.78);
        photos.push_back({std::string(name) + " plate", plates::test::layCard(*photo, card, chest, 0)});
        photos.push_back({std::string(name) + " plate at 45°", plates::test::layCard(*photo, card, chest, 45)});
        photos.push_back({std::string(name) + " no plate", *photo});
    }
    // A tiled wall beside the person: 60 light tiles with dark joints, each a candidate box.
    if (auto photo = plates::test::portrait("astronaut", width)) {
        cv::Mat busy = photo->clone();
        const int tile = width / 40;
        cv::rectangle(busy, cv::Rect(0, 0, tile * 25 / 2, tile * 15 / 2), cv::Scalar(40, 40, 40), cv::FILLED);
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 10; ++col)
                cv::rectangle(busy, cv::Rect(col * tile * 5 / 4, row * tile * 5 / 4, tile, tile), cv::Scalar(235, 235, 235),
                              cv::FILLED);
        const cv::Point2d chest(busy.cols * 0.5, busy.rows * 0.78);
        photos.push_back({"tiled wall plate", plates::test::layCard(busy, card, chest, 0)});
        photos.push_back({"tiled wall no plate", busy});
    }
    return photos;
}

std::vector<Photo> folderPhotos(const std::filesystem::path& folder) {
    std::vector<Photo> photos;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) photos.push_back({entry.path().filename().string(), render::my_imread(entry.path()).image});
    return photos;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    const auto photos = settings.folder.empty() ? scenes(settings.width) : folderPhotos(settings.folder);
    const plates::ZxingQrReader reader;
    // Without the makers' files the fallback has nothing to run; a tiny trained plate detector stands in.
    const plates::PlateDetectors detectors{
        std::make_shared<face::DlibFileDetector>(plates::test::sceneDetectors().plate, 0), nullptr, nullptr};
    std::mt19937 engine(1);
    const batch::PlateSearchTools tools{reader, detectors,
                                        [&engine] { return std::uniform_real_distribution<double>(0, 1)(engine); }};
    // The table goes to the terminal; the fallback's "TRY SEC" lines on standard output are dropped.
    FILE* table = fdopen(dup(STDOUT_FILENO), "w");
    if (!table || !std::freopen("/dev/null", "w", stdout)) return 1;
    std::fprintf(table, "%-28s %11s %6s %7s %9s  %s\n", "photograph", "size", "boxes", "search", "seconds", "read");
    double total = 0;
    int count = 0;
    for (const auto& photo : photos) {
        const cv::Mat working = plates::test::workingImage(photo.full);
        for (int r = 0; r < settings.repeat; ++r) {
            const auto boxes = batch::candidateBoxes(photo.full).size();
            const auto start = std::chrono::steady_clock::now();
            const plates::PlateRead read = batch::searchPlate(photo.full, working, tools);
            const double took = seconds(start);
            total += took;
            ++count;
            std::fprintf(table, "%-28s %5dx%-5d %6zu %7s %9.3f  %s\n", photo.name.c_str(), photo.full.cols, photo.full.rows, boxes,
                        boxes <= batch::KOUHO_MAX ? "triple" : "window", took, read.isPlate ? read.number.c_str() : "-");
            std::fflush(table);
        }
    }
    if (count > 0) std::fprintf(table, "mean %.3f s per photograph over %d searches\n", total / count, count);
}
