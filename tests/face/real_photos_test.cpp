// Real portraits, turned by each quarter turn, through the loader with dlib's frontal face detector and
// the model stand-ins: the upright turn and the face are found and the head frame holds the head that
// was marked by hand (tests/data/face/marks.csv).
#include "face/face_finder.h"
#include "face/image_ops.h"
#include "face/photo_loader.h"
#include "render/rotation.h"
#include "core/resource_folder.h"
#include "face/support/portrait_marks.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace kadrello::face {
namespace {

using test::inFaceImage;
using test::inFrame;

// Share of the marked portraits the placement puts inside the passport band (the set includes small,
// blurred heads of group photographs, enlarged, which the head mesh measures worst), and share whose
// frame lies within 2 degrees of the marked eye line: 31 and 33 of the 35 rows, the shares reached.
constexpr double kBandShare = 0.88;
constexpr double kLevelShare = 0.94;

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
    for (const test::PortraitMarks& m : test::readPortraitMarks(kadrello::test::dataFile("face/marks.csv"))) {
        // The portraits with a tolerance of their own, as stored; the others serve the placement test.
        if (!m.tolerance || m.crop || !std::filesystem::exists(m.file)) continue;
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
            const auto crown = inFrame(inFaceImage(m.crown, upright.size(), loaded.resizedImg.size(), record->tmpDeg), info);
            const auto chin = inFrame(inFaceImage(m.chin, upright.size(), loaded.resizedImg.size(), record->tmpDeg), info);
            for (const auto& p : {crown, chin}) {
                EXPECT_LT(std::abs(p.x), frameW / 2);
                EXPECT_LT(std::abs(p.y), frameH / 2);
            }
            // Where a correct frame puts crown and chin, against the marks, in head heights.
            const double scale = static_cast<double>(loaded.resizedImg.rows) / upright.rows;
            const double wantCrown = -frameH / 2 + 0.273 / 3.3 * frameH;
            const double wantChin = wantCrown + 0.6406666667 * frameH;
            EXPECT_LT(std::abs(crown.y - wantCrown), *m.tolerance * headH * scale);
            EXPECT_LT(std::abs(chin.y - wantChin), *m.tolerance * headH * scale);
            ++checked;
        }
    }
    if (checked == 0) GTEST_SKIP() << "no marked portrait installed";
}

// The hand-marked portraits (most cut from group photographs, some turned) through the loader with the
// model stand-ins, printed as 35 × 45 mm passport photographs without correction: the share inside the
// passport band (head 32–36 mm, crown 2–6 mm below the top edge) and the frame turned with the eyes.
TEST_F(RealPhotos, MarkedPortraitsPrintInsideThePassportBand) {
    const auto placed = test::placeMarkedPortraits(finder_, kadrello::test::dataFile("face/marks.csv"), dir_.path());
    if (placed.size() < 20) GTEST_SKIP() << "fewer than 20 marked portraits installed";
    std::size_t inBand = 0;
    std::vector<double> tiltErrors;
    for (const auto& p : placed) {
        ASSERT_TRUE(p.placement) << "no face in " << p.marks.file << " " << p.marks.look;
        inBand += p.placement->inBand() ? 1 : 0;
        tiltErrors.push_back(std::abs(p.placement->tiltErrorDeg));
    }
    std::sort(tiltErrors.begin(), tiltErrors.end());
    EXPECT_GE(inBand, static_cast<std::size_t>(std::ceil(kBandShare * placed.size()))) << inBand << " of " << placed.size();
    EXPECT_LE(tiltErrors[tiltErrors.size() / 2], 2.0);
    const auto level = std::count_if(tiltErrors.begin(), tiltErrors.end(), [](double e) { return e <= 2.0; });
    EXPECT_GE(static_cast<std::size_t>(level), static_cast<std::size_t>(std::ceil(kLevelShare * placed.size())))
        << level << " of " << placed.size() << " within 2 degrees";
}

}  // namespace
}  // namespace kadrello::face
