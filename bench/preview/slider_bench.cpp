// One step of a correction slider on the trimming screen, from the value change to the repainted
// preview: the handler stores the value, the render of the next tick composes the 600 × 800 page of a
// real portrait (the astronaut photograph of python3-skimage scaled to 24 megapixels, face found by the
// shipped models) and the preview image paints it. Argument 0: during a drag (no background
// replacement); 1: with background replacement, as the render after the movement stops draws it.
// Runs on the offscreen platform with OpenCV on one core.
//   QT_QPA_PLATFORM=offscreen ./slider_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>

#include "core/resource_folder.h"
#include "face/face_finder.h"
#include "shell/app_object.h"
#include "shell/settings_deployment.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"
#include "window/ui/window_installer.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

void waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A window showing the portrait, built once.
struct Screen {
    fs::path folder = fs::temp_directory_path() / ("slider_bench_" + std::to_string(::getpid()));
    std::unique_ptr<shell::TestBoxLayoutApp> app;
    window::RootWidget* root = nullptr;

    Screen()
    {
        fs::create_directories(folder / "settings");
        fs::create_directories(folder / "photos" / "class1");
        cv::Mat source = cv::imread(kPortrait);
        if (source.empty())
            throw std::runtime_error(std::string("missing ") + kPortrait);
        cv::Mat large;
        cv::resize(source, large, {4000, 6000}, 0, 0, cv::INTER_CUBIC);
        cv::imwrite((folder / "photos" / "class1" / "portrait.jpg").string(), large);
        shell::deploy_default_settings(folder / "settings", resourceFolder());
        window::installWindow();
        app = std::make_unique<shell::TestBoxLayoutApp>(folder / "tmp", folder / "settings", resourceFolder(), 1200, 800);
        root = static_cast<window::RootWidget*>(app->build());
        app->window()->show();
        root->dir_info["class1"] = {(folder / "photos" / "class1").string(), {"portrait.jpg"}, {"portrait.jpg"}, {}};
        root->cut_item["class1"];
        root->noface_files["class1"];
        root->current_dir = "class1";
        root->on_mode();
        waitFor([this] { return root->startOkCnt >= 3 && root->loadedPhoto && root->loadedPhoto->cuttingInfo; });
        if (!root->loadedPhoto || !root->loadedPhoto->cuttingInfo)
            throw std::runtime_error("the portrait was not loaded");
    }
    ~Screen()
    {
        app.reset();
        fs::remove_all(folder);
    }
};

// Made at the first benchmark, gone before the application object.
std::unique_ptr<Screen> shownScreen;

Screen& screen()
{
    if (!shownScreen)
        shownScreen = std::make_unique<Screen>();
    return *shownScreen;
}

void BM_SliderStepToRepaint(benchmark::State& state)
{
    cv::setNumThreads(1);
    Screen& s = screen();
    const bool background = state.range(0) == 1;
    s.app->set_delbg_check_state(background ? "down" : "normal");
    window::RealSlider* slider = s.root->leftPanel()->tate_slider;
    window::ImageView* image = qobject_cast<window::WidgetRight1*>(s.root->rightPanel())->cutImg;
    double value = 0;
    for (auto _ : state) {
        value = value >= 5 ? 0 : value + 0.05;
        slider->setValue(value);
        if (background)
            s.root->is_moving = false;  // the render after the movement
        s.root->make_cut_img();
        image->repaint();
    }
    s.root->clock().unschedule("move_end_chec");
}
BENCHMARK(BM_SliderStepToRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shownScreen.reset();
    return 0;
}
