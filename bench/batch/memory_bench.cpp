// Whether memory levels off over many runs in one process: runs with name plates over busy 24-megapixel
// photographs (each with a person and a plate), half of them (chosen at random) cancelled at a random
// moment, with the program's own services and one face finder kept from run to run as the window keeps
// it. After each run has ended
// and its threads are joined it prints the resident memory beside the allocator's own figures: bytes
// in live allocations ("in use"), free bytes inside its arenas ("free"; pages given back to the system
// by a trim still count here, so it is not resident memory) and its number of arenas. Live memory that
// grows from run to run is a leak; resident memory that grows while live memory stays flat is memory
// the allocator keeps.
//
// --drop empties the face finder's caches before each run, as a drop of the folder does.
//   ./memory_bench [--folder DIR] [--count N] [--runs N] [--latest SECONDS] [--seed N] [--drop]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "busy_run.h"

namespace {

namespace fs = std::filesystem;
using namespace kadrello;
using Clock = std::chrono::steady_clock;

struct Settings {
    bench::BusyRunFlags run;
    int runs;
    bool drop;
};

Settings parse(const bench::BenchFlags& flags)
{
    return {bench::readBusyRunFlags(flags, 24, 6.0), flags.number("--runs", 30), flags.has("--drop")};
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// VmRSS of /proc/self/status, in bytes.
std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// malloc_info writes one <heap nr="..."> element per arena.
int arenaCount()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream)
        return -1;
    malloc_info(0, stream);
    std::fclose(stream);
    int arenas = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++arenas;
    std::free(text);
    return arenas;
}

void printMemory(FILE* table, const std::string& when)
{
    const struct mallinfo2 figures = mallinfo2();
    // Large blocks are mapped on their own and given back when freed: they count as in use only.
    const std::size_t inUse = figures.uordblks + figures.hblkhd;
    std::fprintf(table, "%-34s resident %7.0f MB   in use %7.0f MB   free %7.0f MB   arenas %3d\n", when.c_str(),
                 megabytes(residentBytes()), megabytes(inUse), megabytes(figures.fordblks), arenaCount());
    std::fflush(table);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Which runs are cancelled: half of them, at random.
std::vector<bool> cancelledRuns(int runs, std::mt19937& engine)
{
    std::vector<bool> cancelled(static_cast<std::size_t>(runs), false);
    std::fill(cancelled.begin(), cancelled.begin() + runs / 2, true);
    std::shuffle(cancelled.begin(), cancelled.end(), engine);
    return cancelled;
}

// Runs to its end, or is cancelled at `cancelAt` seconds; returns what the table says of it.
std::string runOnce(batch::BatchRunner& runner, bool cancel, double cancelAt)
{
    const Clock::time_point started = Clock::now();
    if (cancel) {
        while (secondsSince(started) < cancelAt && !runner.channel().state().ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        runner.channel().requestCancel();
    }
    while (!runner.channel().state().ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    runner.join();
    const batch::RunState state = runner.channel().state();
    char line[96];
    if (state.failure)
        std::snprintf(line, sizeof line, "failed after %5.1f s", secondsSince(started));
    else if (state.stoppedAt != 0)
        std::snprintf(line, sizeof line, "cancelled at %5.1f s", cancelAt);
    else
        std::snprintf(line, sizeof line, "whole, %5.1f s", secondsSince(started));
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    const Settings settings = parse(bench::BenchFlags(argc, argv));
    const std::optional<bench::BusyBench> stage =
        bench::prepareBusyBench("memory-bench", settings.run.folder, settings.run.count, true);
    if (!stage)
        return 1;
    const auto& [scratch, folder, names, table] = *stage;
    std::fprintf(table, "%d runs over %zu busy photographs in %s, %u cores%s\n", settings.runs, names.size(),
                 folder.c_str(), std::thread::hardware_concurrency(),
                 settings.drop ? ", caches emptied before each" : "");

    std::mt19937 engine(settings.run.seed);
    std::uniform_real_distribution<double> moment(0.5, settings.run.latest);
    const std::vector<bool> cancelled = cancelledRuns(settings.runs, engine);
    const auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    printMemory(table, "before the first run");
    for (int n = 0; n < settings.runs; ++n) {
        const double cancelAt = moment(engine);
        if (settings.drop)
            finder->clearCaches();
        std::string outcome;
        {
            batch::BatchRunner runner(bench::busyRunSnapshot(folder, names, scratch),
                                      bench::busyRunServices(finder, folder, names));
            outcome = runOnce(runner, cancelled[static_cast<std::size_t>(n)], cancelAt);
        }
        fs::remove_all(scratch / "out");
        char when[64];
        std::snprintf(when, sizeof when, "run %2d %s", n + 1, outcome.c_str());
        printMemory(table, when);
    }
    fs::remove_all(scratch);  // the photographs made here and the working folders
    return 0;
}
