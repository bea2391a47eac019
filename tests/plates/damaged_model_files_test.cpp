// Damaged detector and predictor files a studio may leave in the models folder: each is refused with
// ModelLoadError naming the file, every time it is loaded, and never ends the program. The files are
// written field by field in dlib's layout with one number spoiled.
#include <sstream>

#include <dlib/image_processing.h>
#include <gtest/gtest.h>

#include "face/dlib_models.h"
#include "plates/plate_finder.h"
#include "support/test_support.h"

namespace kadrello::plates {
namespace {

namespace fs = std::filesystem;
using kadrello::test::TempDir;

struct ScannerHead {
    int detectorVersion = 1;
    size_t cachedLevels = 0, cachedUsed = 0;
    int cellSize = 8;
    unsigned long windowSide = 40;
};

// A detector file up to the scanner's window, in dlib's layout, with a working remainder when
// `complete`; the numbers of `head` as given.
std::string detectorBytes(const ScannerHead& head, bool complete) {
    std::ostringstream out;
    dlib::serialize(head.detectorVersion, out);
    dlib::serialize(1, out);  // the scanner's version
    dlib::serialize(head.cachedLevels, out);
    dlib::serialize(head.cachedUsed, out);
    dlib::serialize(head.cellSize, out);
    dlib::serialize(1ul, out);  // padding
    dlib::serialize(head.windowSide, out);
    dlib::serialize(head.windowSide, out);
    if (!complete) return out.str();
    dlib::serialize(1000ul, out);  // pyramid levels
    dlib::serialize(20ul, out);
    dlib::serialize(20ul, out);
    dlib::serialize(0.0, out);
    dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
    scanner.set_detection_window_size(head.windowSide, head.windowSide);
    dlib::serialize(scanner.get_num_dimensions(), out);
    // One weight where the filters need hundreds.
    dlib::serialize(dlib::matrix<double, 0, 1>(dlib::ones_matrix<double>(1, 1)), out);
    return out.str();
}

std::string predictorWithHugeForest() {
    std::ostringstream out;
    dlib::serialize(1, out);
    dlib::serialize(dlib::matrix<float, 0, 1>(dlib::zeros_matrix<float>(8, 1)), out);
    dlib::serialize(1ul << 40, out);  // forests
    return out.str();
}

struct DamagedFile {
    const char* name;
    std::string bytes;
};

class DamagedModelFile : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedModelFile, IsRefusedByNameEveryTime) {
    TempDir models;
    const std::string& bytes = GetParam().bytes;
    kadrello::test::writeFile(models / kPlateDetectorFile, bytes);
    kadrello::test::writeFile(models / "frame.dat", bytes);
    // dlib ends the process at the second of its failed checks: load more than once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            loadPlateDetectors(models.path());
            FAIL() << "detector accepted";
        } catch (const face::ModelLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(kPlateDetectorFile), std::string::npos) << e.what();
        }
        EXPECT_THROW(face::DlibFramePredictor::load(models / "frame.dat"), face::ModelLoadError);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedModelFile,
    ::testing::Values(DamagedFile{"cell_size_zero", detectorBytes({1, 0, 0, 0, 40}, true)},
                      DamagedFile{"cache_beyond_its_room", detectorBytes({1, 1, 5, 8, 40}, true)},
                      DamagedFile{"too_few_weights", detectorBytes({}, true)},
                      DamagedFile{"window_of_zero", detectorBytes({1, 0, 0, 8, 0}, true)},
                      DamagedFile{"cut_short", detectorBytes({}, false)},
                      DamagedFile{"predictor_counts_beyond_the_file", predictorWithHugeForest()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kadrello::plates
