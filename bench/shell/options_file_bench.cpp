// The options file ".setting" with 300,000 adjustment records, the size a basic table of 100,000 rows
// reaches after a run of three photographs:
// - Close/*: what the exit handler does, from the window's adjustment store to the file on disk.
//   "Unadjusted" is the plain run (every record equal to its size's default); "Adjusted" has every
//   record moved, so that the bound on kept records applies.
// - Read/*: a start reading such a file: the one the earlier writer left (every record kept), and the
//   largest this writer leaves (the kept records at their bound beside 100,000 default adjustments).
// Each reports the file's size in bytes as a counter.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_io.h"
#include "shell/persisted_options.h"
#include "shell/saved_adjustments.h"
#include "window/cut_param_json.h"

namespace {

namespace fs = std::filesystem;
using namespace kadrello;
using shell::OrderedJson;

constexpr int kSizes = 100'000;
constexpr int kPhotos = 3;

trim::CutParam runRecord(bool adjusted)
{
    trim::CutParam record;
    record.output = "サイズ0";
    record.dpi_setting = "300dpi";
    for (int photo = 0; photo < kPhotos; ++photo) {
        PhotoParams& sizes = record.param["A"]["photo" + std::to_string(photo) + ".jpg"];
        for (int size = 0; size < kSizes; ++size)
            sizes["サイズ" + std::to_string(size)] = adjusted ? PhotoParam{1.5, -2, 30, 12} : PhotoParam{};
    }
    return record;
}

PhotoParams defaultAdjustments()
{
    PhotoParams defaults;
    for (int size = 0; size < kSizes; ++size)
        defaults["サイズ" + std::to_string(size)] = PhotoParam{0.5, 0, 0, 4};
    return defaults;
}

// As the window hands its live options to the exit handler.
OrderedJson optionsRecord(const trim::CutParam& cut, const PhotoParams* defaults)
{
    OrderedJson record;
    record["param"] = window::cutParamToJson(cut, shell::adjustmentsToSave(cut.param, defaults).table);
    record["speedval"] = 2500;
    record["sharpval"] = 0.1;
    record["setting"] = {{"current_setting", "基本設定"}};
    record["current_back"] = "01_ホワイト";
    record["cut_default_val"] = defaults ? window::sizeAdjustmentsToJson(*defaults) : OrderedJson::object();
    return record;
}

fs::path benchFile(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / "options_file_bench";
    fs::create_directories(folder);
    return folder / name;
}

void close(benchmark::State& state, bool adjusted)
{
    const trim::CutParam cut = runRecord(adjusted);
    const fs::path file = benchFile("close.setting");
    for (auto _ : state)
        shell::writeOptionsFile(file, optionsRecord(cut, nullptr));
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
}

void read(benchmark::State& state, const std::string& bytes)
{
    const fs::path file = benchFile("read.setting");
    std::ofstream(file, std::ios::binary) << bytes;
    for (auto _ : state) {
        const shell::RestoredOptions options = shell::restoreOptionsFile(file);
        if (!options.problems.empty())
            state.SkipWithError("the file was not taken whole");
        benchmark::DoNotOptimize(options);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}

void BM_CloseUnadjusted(benchmark::State& state) { close(state, false); }
void BM_CloseAdjusted(benchmark::State& state) { close(state, true); }

// As the writer before the bound wrote it: every record, indented by one.
void BM_ReadEveryRecordKept(benchmark::State& state)
{
    OrderedJson record = optionsRecord(runRecord(true), nullptr);
    record["param"] = window::cutParamToJson(runRecord(true));
    read(state, record.dump(1));
}

void BM_ReadLargestWritten(benchmark::State& state)
{
    const PhotoParams defaults = defaultAdjustments();
    const fs::path file = benchFile("largest.setting");
    shell::writeOptionsFile(file, optionsRecord(runRecord(true), &defaults));
    read(state, files::readRegularFile(file, std::uint64_t{1} << 30));
}

BENCHMARK(BM_CloseUnadjusted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CloseAdjusted)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadEveryRecordKept)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadLargestWritten)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
