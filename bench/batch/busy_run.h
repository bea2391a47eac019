#pragma once
// The busy runs the batch benches share: 24-megapixel portraits with a tiled wall beside the person
// (the plate search goes through its slow window search), most carrying a name plate, and the snapshot
// and services of a plate-reading run over them with the program's own face finding.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_worker.h"
#include "face/face_finder.h"

namespace kadrello::bench {

// The benches' flags: "--name value" pairs and bare switches, anywhere on the command line.
class BenchFlags {
public:
    BenchFlags(int argc, char** argv) : words_(argv + 1, argv + argc) {}
    bool has(const std::string& flag) const;
    std::string text(const std::string& flag, const std::string& otherwise = {}) const;
    int number(const std::string& flag, int otherwise) const;
    double decimal(const std::string& flag, double otherwise) const;

private:
    std::vector<std::string> words_;
};

// What every busy bench is asked: --folder DIR, --count N photographs, --latest SECONDS (the latest
// cancel moment after a run's start), --seed N.
struct BusyRunFlags {
    std::filesystem::path folder;
    int count;
    double latest;
    unsigned seed;
};
BusyRunFlags readBusyRunFlags(const BenchFlags& flags, int count, double latest);

// Where a bench works: its scratch folder (removed at its end), the photographs, and the terminal,
// kept for the figures while the runs' own lines ("TRY SEC", "STOP CUT") go to /dev/null.
struct BusyBench {
    std::filesystem::path scratch;
    std::filesystem::path folder;
    std::vector<std::string> names;
    FILE* table = nullptr;
};

// Writes the `count` photographs that are not in `folder` yet (in the scratch folder when `folder` is
// empty), each with a person and a plate when `allPlated`; nothing when the astronaut photograph is
// missing or the terminal cannot be kept.
std::optional<BusyBench> prepareBusyBench(const std::string& benchName, const std::filesystem::path& folder, int count,
                                          bool allPlated = false);

// A run of 35 × 45 sheets over every photograph that reads their plates, one thread per core; its
// output and working folders go under `scratch`.
batch::RunSnapshot busyRunSnapshot(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                   const std::filesystem::path& scratch);

// The program's run services over `finder`, which the caller keeps from run to run as the window does.
batch::RunServices busyRunServices(const std::shared_ptr<face::FaceFinder>& finder,
                                   const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace kadrello::bench
