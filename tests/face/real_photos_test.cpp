// Real portraits, turned by each quarter turn, through the loader with dlib's frontal face detector and
// the model stand-ins: the upright turn and the face are found and the head frame holds the head that
// was marked by hand (tests/data/face/marks.csv).
#include "face/face_finder.h"
#include "face/image_ops.h"
#include "face/photo_loader.h"
#include "render/rotation.h"
#include "core/resource_folder.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

namespace kadrello::face {
namespace {

struct Marked {
    std::filesystem::path file;
    cv::Point2d crown, chin;
    double tolerance = 0;  // in head heights
};

std::vector<Marked> marks() {
    std::ifstream in(kadrello::test::dataFile("face/marks.csv"));
    std::string line;
    std::getline(in, line);
    std::vector<Marked> out;
    while (std::getline(in, line)) {
        std::stringstream cells(line);
        std::string file, v[5];
        std::getline(cells, file, ',');
        for (auto& s : v) std::getline(cells, s, ',');
        out.push_back({file, {std::stod(v[0]), std::stod(v[1])}, {std::stod(v[2]), std::stod(v[3])}, std::stod(v[4])});
    }
    return out;
}

// A point of the upright photograph in the pixels of the loaded face image, tilted as the search tilted.
cv::Point2d inFaceImage(cv::Point2d p, cv::Size upright, const cv::Mat& face, double tmpDeg) {
    const double scale = static_cast<double>(face.rows) / upright.height;
    p *= scale;
    const double cx = static_cast<int>(face.cols / 2.0), cy = static_cast<int>(face.rows / 2.0);
    const double t = tmpDeg * M_PI / 180.0;
    return {cx + (p.x - cx) * std::cos(t) - (p.y - cy) * std::sin(t),
            cy + (p.x - cx) * std::sin(t) + (p.y - cy) * std::cos(t)};
}

// The point in the frame's own upright axes, relative to the frame centre.
cv::Point2d inFrame(cv::Point2d p, const CuttingInfo& info) {
    const double t = -info.deg * M_PI / 180.0;  // deg is negative for a clockwise frame
    const double dx = p.x - info.centerX, dy = p.y - info.centerY;
    return {dx * std::cos(t) + dy * std::sin(t), -dx * std::sin(t) + dy * std::cos(t)};
}

class RealPhotos : public ::testing::Test {
protected:
    RealPhotos() : finder_(applicationModelFactories(), photoFileReader()) {}

    LoadedPhoto load(const std::filesystem::path& folder, const std::string& name) {
        auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
        (*folders)["L"] = FolderEntry{folder.string(), {name}, 0};
        LoaderOptions options;
        options.folders = folders;
        options.currentDir = "L";
        return loadTrimingOrgImg(finder_, options, name);
    }

    kadrello::test::TempDir dir_;
    FaceFinder finder_;
};

TEST_F(RealPhotos, EveryQuarterTurnIsFoundUprightAndTheFrameHoldsTheMarkedHead) {
    int checked = 0;
    for (const Marked& m : marks()) {
        if (!std::filesystem::exists(m.file)) continue;
        const cv::Mat upright = cv::imread(m.file.string());
        // Every turn for the first portrait; upright and one quarter turn for the others, to stay quick.
        const int turns = checked == 0 ? 4 : 2;
        for (int turn = 0; turn < turns; ++turn) {
            const std::string name = "t" + std::to_string(turn) + "_" + m.file.stem().string() + ".png";
            const cv::Mat stored = turnQuarter(upright, turn);
            cv::imwrite((dir_ / name).string(), stored);

            const LoadedPhoto loaded = load(dir_.path(), name);
            SCOPED_TRACE(name);
            ASSERT_EQ(loaded.outcome, LoadOutcome::Loaded);
            const auto record = finder_.faceSearch().cachedRecord(loaded.path);
            ASSERT_TRUE(record && record->isFace);
            EXPECT_EQ(record->rGet, (4 - turn) % 4);
            ASSERT_TRUE(loaded.cuttingInfo);

            const CuttingInfo& info = *loaded.cuttingInfo;
            const double frameH = 800.0 / info.zoom, frameW = frameH * 3.0 / 4.0;
            const double headH = m.chin.y - m.crown.y;
            const auto crown = inFrame(inFaceImage(m.crown, upright.size(), loaded.resizedImg, record->tmpDeg), info);
            const auto chin = inFrame(inFaceImage(m.chin, upright.size(), loaded.resizedImg, record->tmpDeg), info);
            for (const auto& p : {crown, chin}) {
                EXPECT_LT(std::abs(p.x), frameW / 2);
                EXPECT_LT(std::abs(p.y), frameH / 2);
            }
            // Where a correct frame puts crown and chin, against the marks, in head heights.
            const double scale = static_cast<double>(loaded.resizedImg.rows) / upright.rows;
            const double wantCrown = -frameH / 2 + 0.273 / 3.3 * frameH;
            const double wantChin = wantCrown + 0.6406666667 * frameH;
            EXPECT_LT(std::abs(crown.y - wantCrown), m.tolerance * headH * scale);
            EXPECT_LT(std::abs(chin.y - wantChin), m.tolerance * headH * scale);
            ++checked;
        }
    }
    if (checked == 0) GTEST_SKIP() << "no marked portrait installed";
}

}  // namespace
}  // namespace kadrello::face
