// How long a cancelled run with name plates takes to end: runs over busy 24-megapixel photographs (a
// tiled wall beside the person sends the plate search through its slow window search; most carry a
// plate), each cancelled at a random moment, on every core, with the program's own services (face
// finding with its stand-in models, zxing, the read-ahead). Prints the time from each cancel to the
// run's end, then their median and worst.
//
// --load N keeps N more threads spinning beside the runs, as other programs would on a busy machine.
// The same loop, run for many cycles, is the check of a cancel under the sanitizers.
//   ./cancel_bench [--folder DIR] [--count N] [--cycles N] [--latest SECONDS] [--load N] [--seed N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "busy_run.h"

namespace {

namespace fs = std::filesystem;
using namespace kadrello;
using Clock = std::chrono::steady_clock;

struct Settings {
    bench::BusyRunFlags run;
    int cycles;
    int load;
};

Settings parse(const bench::BenchFlags& flags)
{
    return {bench::readBusyRunFlags(flags, 24, 6.0), flags.number("--cycles", 12), flags.number("--load", 0)};
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Spinning threads that stand for the other work of a busy machine.
class Load {
public:
    explicit Load(int threads)
    {
        for (int t = 0; t < threads; ++t)
            spinners_.emplace_back([this] {
                volatile double sink = 1;
                while (!stop_)
                    sink = sink * 1.0000001 + 1e-9;
            });
    }
    ~Load()
    {
        stop_ = true;
        for (std::thread& spinner : spinners_)
            spinner.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

}  // namespace

int main(int argc, char** argv)
{
    const Settings settings = parse(bench::BenchFlags(argc, argv));
    const std::optional<bench::BusyBench> stage =
        bench::prepareBusyBench("cancel-bench", settings.run.folder, settings.run.count);
    if (!stage)
        return 1;
    const auto& [scratch, folder, names, table] = *stage;
    std::fprintf(table, "%zu busy photographs in %s, %u cores, %d loading threads\n", names.size(), folder.c_str(),
                 std::thread::hardware_concurrency(), settings.load);

    const Load load(settings.load);
    std::mt19937 engine(settings.run.seed);
    std::uniform_real_distribution<double> moment(0.2, settings.run.latest);
    std::vector<double> stops;
    int finishedFirst = 0;
    const auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    for (int cycle = 0; cycle < settings.cycles; ++cycle) {
        const double cancelAt = moment(engine);
        // Every run searches its photographs afresh, as after a drop of the folder.
        finder->clearCaches();
        batch::BatchRunner runner(bench::busyRunSnapshot(folder, names, scratch),
                                  bench::busyRunServices(finder, folder, names));
        const Clock::time_point started = Clock::now();
        while (secondsSince(started) < cancelAt && !runner.channel().state().ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string progress = runner.channel().state().progress;
        const Clock::time_point cancelled = Clock::now();
        runner.channel().requestCancel();
        while (!runner.channel().state().ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double took = secondsSince(cancelled);
        runner.join();
        const batch::RunState state = runner.channel().state();
        if (state.stoppedAt == 0) {
            ++finishedFirst;
            std::fprintf(table, "cycle %3d: ended before its cancel at %.2f s%s\n", cycle + 1, cancelAt,
                         state.failure ? (" with a failure: " + state.failure->message).c_str() : "");
            continue;
        }
        stops.push_back(took);
        std::fprintf(table, "cycle %3d: cancel at %5.2f s (%s), stopped at point %d after %.3f s\n", cycle + 1,
                     cancelAt, progress.c_str(), state.stoppedAt, took);
        std::fflush(table);
    }
    if (!stops.empty()) {
        std::sort(stops.begin(), stops.end());
        const double median = stops.size() % 2 ? stops[stops.size() / 2]
                                               : (stops[stops.size() / 2 - 1] + stops[stops.size() / 2]) / 2;
        std::fprintf(table, "cancel to end over %zu cancelled runs: median %.3f s, worst %.3f s (%d ended first)\n",
                     stops.size(), median, stops.back(), finishedFirst);
    }
    fs::remove_all(scratch);  // the photographs made here, the output folders and the working folders
    return 0;
}
