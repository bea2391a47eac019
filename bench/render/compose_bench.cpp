// Rendering for the preview and for a sheet, from a 24-megapixel portrait (the astronaut photograph of
// python3-skimage scaled to 4000 × 6000).
//
// - Preview: one 600 × 800 page as the preview composes it, from the photograph's face-finding image
//   (long side 1000); also straight from the full photograph for comparison. Argument 0: background
//   replacement off during a drag (1: on, the render after the movement stops).
// - Sheet: one 300-dpi L-size sheet (8.9 × 12.7 cm, 1051 × 1500 pixels) with four 3.5 × 4.5 cm slots
//   rendered from a run's working image (long side 3000), background replacement off / on.
// The second argument is OpenCV's thread count (1: one core, 0: OpenCV's default).
//   ./compose_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <stdexcept>
#include <string>

#include "render/crop_primitive.h"
#include "render/sheet_composer.h"

namespace {

using namespace kadrello;

const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// The astronaut's head frame in the 512 × 512 source: centre and height in fractions of the picture.
constexpr double kHeadCentreX = 0.43;
constexpr double kHeadCentreY = 0.25;
constexpr double kHeadHeight = 0.39;

cv::Mat portrait(cv::Size size)
{
    static const cv::Mat source = cv::imread(kPortrait, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
    if (source.empty())
        throw std::runtime_error(std::string("missing ") + kPortrait);
    cv::Mat scaled;
    cv::resize(source, scaled, size, 0, 0, cv::INTER_CUBIC);
    return scaled;
}

const cv::Mat& fullPhoto()
{
    static const cv::Mat photo = portrait({4000, 6000});
    return photo;
}

cv::Mat shrunk(int longSide)
{
    cv::Mat out;
    const double scale = static_cast<double>(longSide) / fullPhoto().rows;
    cv::resize(fullPhoto(), out, cv::Size(), scale, scale, cv::INTER_AREA);
    return out;
}

CuttingInfo placementIn(const cv::Mat& image)
{
    return {static_cast<int>(image.cols * kHeadCentreX), static_cast<int>(image.rows * kHeadCentreY), -3.0,
            render::kShowImgH / (image.rows * kHeadHeight)};
}

render::SlotRenderOptions renderOptions(bool background)
{
    static const cv::Mat backdrop(1200, 900, CV_8UC3, cv::Scalar(230, 160, 60));
    render::SlotRenderOptions options;
    options.replaceBackground = background;
    options.moving = !background;
    options.onRenderWhileMoving = [] {};
    options.background = {backdrop, "ﾆｼﾞﾐ除去中"};
    return options;
}

void setThreads(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(1));
    cv::setNumThreads(threads == 0 ? -1 : threads);
}

// Argument 2: the sharpness slider (in hundredths).
void BM_PreviewPage(benchmark::State& state)
{
    const cv::Mat resized = shrunk(1000);
    auto photo = std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 0.9, 0, -5, "0.4:3.6", "0.3:2.7", 1);
    sizes::outPutSizeClass entry("3x4", 3.0, 4.0, 1);
    std::array<double, 2> centre{1.5, 2.0};
    entry.addPlistByCenter(photo, 0, centre);
    const PhotoParams params{{"3x4", {2, -1, 40, 20}}};
    render::ComposeOptions options;
    options.render = renderOptions(state.range(0) != 0);
    options.sharpness = static_cast<double>(state.range(2)) / 100;
    setThreads(state);
    render::create_cutImg(resized, resized, placementIn(resized), params, entry, render::ComposeMode::Preview,
                          options);
    for (auto _ : state)
        benchmark::DoNotOptimize(render::create_cutImg(resized, resized, placementIn(resized), params, entry,
                                                       render::ComposeMode::Preview, options));
}

void BM_PreviewSlotFromFullPhoto(benchmark::State& state)
{
    const cv::Mat& photo = fullPhoto();
    const CuttingInfo placement = placementIn(photo);
    const render::SlotRenderOptions options = renderOptions(state.range(0) != 0);
    setThreads(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(render::create_showImg(photo, placement.centerX, placement.centerY, placement.deg,
                                                        placement.zoom, 600, 800, 0, 0, false, options));
}

void BM_Sheet300dpi(benchmark::State& state)
{
    const cv::Mat working = shrunk(3000);
    const CuttingInfo placement = placementIn(working);
    const render::SlotRenderOptions options = renderOptions(state.range(0) != 0);
    const int dpi = 300;
    const int slotW = render::lengthInPixels(3.5, dpi);
    const int slotH = render::lengthInPixels(4.5, dpi);
    const double zoom = placement.zoom * slotH / render::kShowImgH;
    setThreads(state);
    for (auto _ : state) {
        cv::Mat sheet(render::lengthInPixels(12.7, dpi), render::lengthInPixels(8.9, dpi), CV_8UC3,
                      cv::Scalar::all(220));
        for (int slot = 0; slot < 4; ++slot) {
            const cv::Mat picture = render::create_showImg(working, placement.centerX, placement.centerY,
                                                           placement.deg, zoom, slotW, slotH, 0, -5, false, options);
            render::pasteSlot(sheet, picture, 60 + (slot % 2) * (slotW + 60), 120 + (slot / 2) * (slotH + 60));
        }
        benchmark::DoNotOptimize(sheet);
    }
}

void previewArguments(benchmark::internal::Benchmark* b)
{
    for (const int background : {0, 1})
        for (const int sharpness : {0, 10})
            for (const int threads : {1, 0})
                b->Args({background, threads, sharpness});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void backgroundAndThreads(benchmark::internal::Benchmark* b)
{
    for (const int background : {0, 1})
        for (const int threads : {1, 0})
            b->Args({background, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_PreviewPage)->Apply(previewArguments);
BENCHMARK(BM_PreviewSlotFromFullPhoto)->Apply(backgroundAndThreads);
BENCHMARK(BM_Sheet300dpi)->Apply(backgroundAndThreads);

}  // namespace

BENCHMARK_MAIN();
