// Real portraits through the whole loader with the random generator seeded: quarter turn, tilt, face box,
// placement and the pixels of the three returned images must stay exactly what they were when
// tests/data/face/golden_search.csv was recorded. Every speed-up of the face finding has to keep these
// results; a change of behaviour shows here as a changed row.
//
// To record the file anew after a deliberate change of results:
//   KADRELLO_RECORD_GOLDEN=1 ./build/tests/face/face_tests --gtest_filter='GoldenSearch.*'
#include "face/face_finder.h"
#include "face/image_ops.h"
#include "face/photo_loader.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace kadrello::face {
namespace {

// How a portrait is stored for the search: turned by a quarter turn, tilted, and enlarged to the size
// of a camera frame, so that the turn, the tilted face box and the working-size shrink are all exercised.
struct Portrait {
    const char* file;
    int storedTurn = 0;         // quarter turns clockwise the search has to undo
    double storedTilt = 0.0;    // degrees, clockwise on screen
    double enlarge = 1.0;       // factor of the stored frame
};

const Portrait kPortraits[] = {
    {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png", 1},
    {"/usr/share/doc/libdlib19.1/examples/faces/2009_004587.jpg", 0},
    {"/usr/share/doc/libdlib19.1/examples/faces/2008_001322.jpg", 2},
    {"/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg", 3},
    {"/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", 0, 50.0},
    {"/usr/share/doc/opencv-doc/opencv4/html/227943776_1.jpg", 0, -50.0},
    {"/usr/share/doc/opencv-doc/opencv4/html/230501201_1.jpg", 0, -50.0, 6.8},  // about 22 megapixels
    {"/usr/share/doc/opencv-doc/examples/data/messi5.jpg", 0},                // face too small: no face
};

std::uint64_t pixelHash(const cv::Mat& image) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (int y = 0; y < image.rows; ++y) {
        const uchar* row = image.ptr<uchar>(y);
        for (std::size_t i = 0; i < image.cols * image.elemSize(); ++i) hash = (hash ^ row[i]) * 1099511628211ull;
    }
    return hash;
}

std::string describe(const cv::Mat& image) {
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d:%016llx", image.cols, image.rows,
                  static_cast<unsigned long long>(pixelHash(image)));
    return text;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// One row: everything a load returns that later steps rely on.
std::string rowOf(const std::string& name, const char* call, const LoadedPhoto& photo,
                  const std::optional<FaceRecord>& record) {
    std::ostringstream row;
    row << name << ',' << call << ',' << static_cast<int>(photo.outcome) << ',' << (record ? record->rGet : 99) << ','
        << number(record ? record->tmpDeg : 0.0) << ',';
    if (photo.rect)
        row << photo.rect->left() << ' ' << photo.rect->top() << ' ' << photo.rect->right() << ' '
            << photo.rect->bottom();
    row << ',';
    if (photo.cuttingInfo)
        row << photo.cuttingInfo->centerX << ' ' << photo.cuttingInfo->centerY << ' '
            << number(photo.cuttingInfo->deg) << ' ' << number(photo.cuttingInfo->zoom);
    row << ',' << describe(photo.resizedImg) << ',' << describe(photo.originalImg) << ','
        << describe(photo.noresizeImg.image());
    return row.str();
}

// A seeded source of uniform numbers that does not depend on the standard library's distributions.
Uniform01 seededUniform(std::uint64_t seed) {
    auto engine = std::make_shared<std::mt19937_64>(seed);
    return [engine] { return static_cast<double>((*engine)() >> 11) * 0x1.0p-53; };
}

std::vector<std::string> storePortraits(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const Portrait& p : kPortraits) {
        // The results of one photograph depend on those before it (the turn tried first, the random
        // draws), so the set is taken whole or not at all.
        if (!std::filesystem::exists(p.file)) return {};
        cv::Mat image = cv::imread(p.file, cv::IMREAD_COLOR);
        if (p.enlarge != 1.0) cv::resize(image, image, cv::Size(), p.enlarge, p.enlarge, cv::INTER_CUBIC);
        if (p.storedTilt != 0.0) image = rotateImg(image, p.storedTilt);
        // A stored turn of k quarter turns is undone by the search's turn (4 - k) % 4.
        image = turnQuarter(image, p.storedTurn == 0 ? 0 : 4 - p.storedTurn);
        const bool large = p.enlarge > 2.0;
        names.push_back(std::filesystem::path(p.file).stem().string() + (large ? ".jpg" : ".png"));
        cv::imwrite((folder / names.back()).string(), image, {cv::IMWRITE_JPEG_QUALITY, 95});
    }
    return names;
}

std::vector<std::string> runAll(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    FaceFinder finder(applicationModelFactories(), photoFileReader(), seededUniform(19));
    auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
    (*folders)["L"] = FolderEntry{folder.string(), names, 0};
    LoaderOptions options;
    options.folders = folders;
    options.currentDir = "L";
    options.search.speedval = 2500;
    std::vector<std::string> rows;
    // A batch load searches afresh; the preview load that follows is answered from both caches.
    for (const std::string& name : names) {
        const LoadedPhoto batch = loadTrimingOrgImg(finder, options, name);
        rows.push_back(rowOf(name, "batch", batch, finder.faceSearch().cachedRecord(batch.path)));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        LoaderOptions shown = options;
        auto oneShown = std::make_shared<std::map<std::string, FolderEntry>>(*folders);
        (*oneShown)["L"].showFileNo = static_cast<int>(i);
        shown.folders = oneShown;
        const LoadedPhoto preview = loadTrimingOrgImg(finder, shown);
        rows.push_back(rowOf(names[i], "preview", preview, finder.faceSearch().cachedRecord(preview.path)));
    }
    return rows;
}

TEST(GoldenSearch, RealPortraitsGiveTheRecordedTurnBoxTiltPlacementAndPixels) {
    kadrello::test::TempDir dir;
    const auto names = storePortraits(dir.path());
    if (names.empty()) GTEST_SKIP() << "a portrait of the set is not installed";
    const std::vector<std::string> rows = runAll(dir.path(), names);

    const auto golden = kadrello::test::dataFile("face/golden_search.csv");
    if (std::getenv("KADRELLO_RECORD_GOLDEN")) {
        std::ofstream out(golden);
        out << "file,call,outcome,r_get,tmp_deg,rect,placement,face_image,working_image,full_image\n";
        for (const auto& row : rows) out << row << '\n';
        GTEST_SKIP() << "recorded " << golden;
    }
    std::ifstream in(golden);
    ASSERT_TRUE(in) << golden;
    std::string line;
    std::getline(in, line);
    std::map<std::string, std::string> expected;  // by file and call
    while (std::getline(in, line)) expected[line.substr(0, line.find(',', line.find(',') + 1))] = line;
    for (const auto& row : rows) {
        const std::string key = row.substr(0, row.find(',', row.find(',') + 1));
        ASSERT_TRUE(expected.count(key)) << key;
        EXPECT_EQ(row, expected[key]);
    }
}

}  // namespace
}  // namespace kadrello::face
