// The run-start check of a studio's full set of model files (written by studio_models), timed with the
// trial of each file and, in the same process, again once every trial is remembered: the difference is
// what the children cost. The figure of the first check includes the digests, which the second check
// computes as well; their time alone is printed too.
//   trial_bench [--ahead]   (a first check needs a fresh process: run it several times for several first
//                            figures; with --ahead the window's trials ahead run first, timed, and the
//                            checks after them)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "batch/run_models.h"
#include "core/digest.h"
#include "face/dlib_models.h"
#include "ml/tflite_model.h"
#include "plates/plate_finder.h"
#include "plates/scoring_landmarker.h"
#include "plates/scoring_pair.h"
#include "studio_models.h"

namespace {

namespace fs = std::filesystem;
using namespace kadrello;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One run-start check as the window starts it, with scoring models of its own (as at a program start).
double timedCheck(const fs::path& folder, bool withPlates) {
    plates::ScoringModels scoring{[folder] { return plates::taskLandmarker(folder / plates::kFaceLandmarkerFile,
                                                                           face::frontalFaceDetectors()); },
                                  [folder] {
                                      std::shared_ptr<ml::TfliteModel> model =
                                          ml::TfliteModel::fromFile(folder / plates::kEyeModelFile);
                                      model->allocate_tensors();
                                      return model;
                                  }};
    batch::RunModelSources sources{folder, [folder] {
                                       return std::make_shared<const plates::PlateDetectors>(plates::loadPlateDetectors(folder));
                                   }, &scoring};
    const auto start = Clock::now();
    batch::loadRunModels("AI証明(1枚)", withPlates, sources);
    return secondsSince(start);
}

double digestSeconds(const fs::path& folder) {
    const auto start = Clock::now();
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        sha256Hex(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return secondsSince(start);
}

}  // namespace

// The trials the window starts at its start, until they have all ended.
double trialsAheadSeconds(const fs::path& folder) {
    const auto start = Clock::now();
    const batch::ModelTrialsAhead ahead(folder);
    while (!ahead.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return secondsSince(start);
}

int main(int argc, char** argv) {
    const fs::path folder = fs::temp_directory_path() / ("kadrello-trial-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    bench::writeStudioModels(folder);
    // The frontal face detector is unpacked once per process, trial or not.
    face::frontalFaceDetectors();
    if (argc > 1 && std::string(argv[1]) == "--ahead")
        std::printf("trials ahead of the whole set, one after another: %.2f s\n", trialsAheadSeconds(folder));
    for (const bool withPlates : {false, true}) {
        const char* what = withPlates ? "with plates (pair, eye, landmarker, 3 detectors)"
                                      : "without plates (pair, eye, landmarker, face network, 5-point)";
        const double first = timedCheck(folder, withPlates);
        double remembered = 1e9;
        for (int round = 0; round < 3; ++round) remembered = std::min(remembered, timedCheck(folder, withPlates));
        std::printf("run-start check %s: %.2f s with the trials, %.2f s with every trial remembered: %.2f s more\n",
                    what, first, remembered, first - remembered);
    }
    std::printf("digests of the whole set: %.2f s\n", digestSeconds(folder));
    fs::remove_all(folder);
    return 0;
}
