// Background replacement on a 6-megapixel portrait (the astronaut photograph of python3-skimage
// scaled to 3000 × 2000) and on a 1000-pixel working image as the face search uses it, on one thread
// and with OpenCV's default threads. The second argument of each run is OpenCV's thread count
// (0: OpenCV's default). Beside them, the loading of a model file: the shipped segmenter, and the
// refusal of the oversized files in tests/data/ml, which the model limits turn away before anything
// of their size is allocated.
//   ./ml_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>
#include <iterator>

#include "core/resource_folder.h"
#include "ml/model_error.h"
#include "ml/person_segmenter.h"
#include "ml/portrait_matting.h"
#include "ml/tflite_model.h"
#include "render/background.h"

namespace {

const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

cv::Mat portrait(int longSide) {
    static const cv::Mat source = cv::imread(kPortrait, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (source.empty()) throw std::runtime_error(std::string("missing ") + kPortrait);
    cv::Mat scaled;
    // 3:2 like a camera photograph.
    cv::resize(source, scaled, cv::Size(longSide, longSide * 2 / 3), 0, 0, cv::INTER_CUBIC);
    return scaled;
}

void setThreads(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(1));
    cv::setNumThreads(threads == 0 ? -1 : threads);
}

void BM_SegmentationPath(benchmark::State& state) {
    const cv::Mat image = portrait(static_cast<int>(state.range(0)));
    setThreads(state);
    kadrello::render::mediaPipeSeg(image);  // loads the model outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(kadrello::render::mediaPipeSeg(image));
}

void BM_PersonConfidence(benchmark::State& state) {
    const cv::Mat image = portrait(static_cast<int>(state.range(0)));
    setThreads(state);
    kadrello::ml::personConfidence(image);
    for (auto _ : state) benchmark::DoNotOptimize(kadrello::ml::personConfidence(image));
}

// The stand-in matte (no matting model installed), fringe removal and composite.
void BM_MattingPath(benchmark::State& state) {
    const cv::Mat image = portrait(static_cast<int>(state.range(0)));
    const cv::Mat background(1200, 900, CV_8UC3, cv::Scalar(230, 160, 60));
    const kadrello::render::BackgroundChoice choice{background, "ﾆｼﾞﾐ除去中"};
    setThreads(state);
    kadrello::render::mediaPipeSeg(image, "smooth", false, choice);
    for (auto _ : state) benchmark::DoNotOptimize(kadrello::render::mediaPipeSeg(image, "smooth", false, choice));
}

void BM_Composite(benchmark::State& state) {
    const cv::Mat image = portrait(static_cast<int>(state.range(0)));
    const cv::Mat background(image.size(), CV_8UC3, cv::Scalar(230, 160, 60));
    const cv::Mat matte = kadrello::ml::standInMatte(image);
    setThreads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(kadrello::render::compositeOverBackground(image, matte, background, 0.4));
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("missing " + file.string());
    return bytes;
}

// Reading, measuring, building and running once on zeros, as the run-start check loads a model.
void BM_LoadModel(benchmark::State& state, const std::filesystem::path& file) {
    const auto bytes = fileBytes(file);
    cv::setNumThreads(1);
    for (auto _ : state) {
        try {
            kadrello::ml::TfliteModel::fromBytes(bytes, file.filename().string())->allocate_tensors();
        } catch (const kadrello::ml::ModelError&) {
        }
    }
}

const std::filesystem::path kReviewFiles = kadrello::resourceFolder() / ".." / "tests" / "data" / "ml";

BENCHMARK_CAPTURE(BM_LoadModel, shipped_segmenter, kadrello::resourceFile("models/selfie_segmenter.tflite"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadModel, refused_eight_256MB_tensors, kReviewFiles / "eight-256MB-tensors.tflite")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadModel, refused_sixteen_128MB_ops, kReviewFiles / "sixteen-128MB-ops.tflite")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadModel, refused_reduce_min_35M_elements, kReviewFiles / "reduce-min-35M-elements.tflite")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadModel, refused_maxpool_1024_window, kReviewFiles / "maxpool-1024-kernel-image-sized.tflite")
    ->Unit(benchmark::kMicrosecond);
// Two int32 constants of 2^18 × 1 joined while loading (13 s when each was copied for every row).
BENCHMARK_CAPTURE(BM_LoadModel, joined_int_constants_262144, kReviewFiles / "concat-int-constants-262144.tflite")
    ->Unit(benchmark::kMillisecond);

void sizesAndThreads(benchmark::internal::Benchmark* b) {
    for (const int side : {3000, 1000})
        for (const int threads : {1, 0}) b->Args({side, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SegmentationPath)->Apply(sizesAndThreads);
BENCHMARK(BM_PersonConfidence)->Apply(sizesAndThreads);
BENCHMARK(BM_MattingPath)->Apply(sizesAndThreads);
BENCHMARK(BM_Composite)->Apply(sizesAndThreads);

}  // namespace

BENCHMARK_MAIN();
