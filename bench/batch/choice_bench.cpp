// The work of the grouping and the choice per photograph, on a selection-sized crop of a real portrait
// (the astronaut photograph of python3-skimage): the face descriptor (a network of the real type with
// random weights, so the cost is the real one), the landmarker stand-in, and one comparison of two crops
// with pair and eye models of the expected shapes (tiny ones: the makers' models add their own cost).
//   ./batch_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

#include "batch/grouping_descriptor.h"
#include "batch/support/grouping_models.h"
#include "ml/tflite_model.h"
#include "plates/scoring_pair.h"
#include "plates/support/scoring_test_models.h"
#include "render/image_io.h"

namespace {

namespace fs = std::filesystem;

const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The astronaut's head in a 354 × 472 crop, as a selection crop frames it.
cv::Mat selectionCrop() {
    const cv::Mat source = cv::imread(kPortrait, cv::IMREAD_COLOR);
    if (source.empty()) throw std::runtime_error(std::string("missing ") + kPortrait);
    cv::Mat crop;
    cv::resize(source(cv::Rect(110, 0, 240, 320)), crop, cv::Size(354, 472), 0, 0, cv::INTER_AREA);
    return crop;
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("kadrello-bench-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
};

void BM_FaceDescriptor(benchmark::State& state) {
    Folder models;
    kadrello::test::writeGroupingModels(models.path);
    auto descriptors = kadrello::batch::DescriptorModels::load(models.path);
    const cv::Mat crop = selectionCrop();
    const dlib::rectangle face(90, 100, 270, 280);
    for (auto _ : state) benchmark::DoNotOptimize(descriptors->describe(crop, face));
}

void BM_LandmarkerStandIn(benchmark::State& state) {
    cv::Mat rgb;
    cv::cvtColor(selectionCrop(), rgb, cv::COLOR_BGR2RGB);
    const auto landmarker = kadrello::plates::meshStandInLandmarker();
    if (!landmarker->landmarks(rgb)) state.SkipWithError("no face found in the crop");
    for (auto _ : state) benchmark::DoNotOptimize(landmarker->landmarks(rgb));
}

void BM_OneComparison(benchmark::State& state) {
    using namespace kadrello;
    Folder crops;
    const cv::Mat crop = selectionCrop();
    render::my_imwrite(crops.path / "a(0).jpg", crop, true);
    render::my_imwrite(crops.path / "a(1).jpg", crop, true);
    const int n = plates::kLandmarkValues;
    auto pair = ml::TfliteModel::fromBytes(test::scoringModelBytes(512, 512, 2 * n, std::vector<float>(2 * 512 * 512, 1e-6f),
                                                                   std::vector<float>(2 * 2 * n, 1e-3f), {0, 0}),
                                           "pair.tflite");
    pair->allocate_tensors();
    std::shared_ptr<ml::TfliteModel> eye = ml::TfliteModel::fromBytes(
        test::scoringModelBytes(256, 256, n, std::vector<float>(2 * 256 * 256, 1e-5f), std::vector<float>(2 * n, 1e-3f), {0, 0}),
        "eye.tflite");
    plates::ScoringModels models(plates::meshStandInLandmarker, [eye] { return eye; });
    for (auto _ : state)
        benchmark::DoNotOptimize(plates::ai_detect(crops.path / "a(0).jpg", crops.path / "a(1).jpg", *pair, models));
}

BENCHMARK(BM_FaceDescriptor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LandmarkerStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneComparison)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
