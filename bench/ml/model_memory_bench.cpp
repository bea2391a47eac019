// What a studio's pair model takes in its trial and what it takes in the program, side by side: the
// trial child's peak (ml::runTrial) beside the peak of a program process (VmHWM) after the run-start
// check of "AI証明(1枚)" and after one pair comparison's run of the model. Each program figure comes
// from a fresh process, so that no case's peak hides another's.
//   model_memory_bench [REPRODUCER.tflite ...]   (each file stands in for the pair model of the studio set;
//                                                 run it under a cap: prlimit --as=6000000000)
//   model_memory_bench --program FOLDER          (one program process: prints its two peaks)
//   model_memory_bench --layer FILE              (one process: builds FILE's net past the read-time limits
//                                                 and runs it once: prints its peak before and after)
// It also checks the working buffers the read-time limits count (ml::measureModel) against what a net
// of one such layer really takes, each in a fresh process.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "batch/choice_models.h"
#include "batch/run_models.h"
#include "core/errors.h"
#include "face/dlib_models.h"
#include "ml/model_limits.h"
#include "ml/model_trial.h"
#include "ml/net_builder.h"
#include "ml/tensor_layout.h"
#include "ml/tflite_graph.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_model.h"
#include "plates/plate_finder.h"
#include "plates/scoring_landmarker.h"
#include "plates/scoring_pair.h"
#include "studio_models.h"

namespace {

namespace fs = std::filesystem;
using namespace kadrello;

constexpr const char* kSelection = "AI証明(1枚)";

// The pair model the check of kSelection loads.
std::string pairFile() { return batch::pairModelFile(batch::decodeSelection(kSelection)->shoumeiAlbumMode); }

double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The run-start check as the window starts it, then the pair model run once as a comparison runs it.
int programProcess(const fs::path& folder) {
    plates::ScoringModels scoring{[folder] { return plates::taskLandmarker(folder / plates::kFaceLandmarkerFile,
                                                                           face::frontalFaceDetectors()); },
                                  [folder] {
                                      std::shared_ptr<ml::TfliteModel> model =
                                          ml::TfliteModel::fromFile(folder / plates::kEyeModelFile);
                                      model->allocate_tensors();
                                      return model;
                                  }};
    batch::RunModelSources sources{folder, nullptr, &scoring};
    std::shared_ptr<const batch::RunModels> models;
    try {
        models = batch::loadRunModels(kSelection, false, sources);
    } catch (const Error& e) {
        std::printf("refused %.0f %s\n", peakMegabytes(), e.what());
        return 0;
    }
    const double afterCheck = peakMegabytes();
    std::vector<cv::Mat> zeros;
    for (const auto& input : models->pairModel->get_input_details())
        zeros.emplace_back(int(input.shape.size()), input.shape.data(), CV_32F, cv::Scalar(0));
    models->pairModel->run(zeros);
    std::printf("ran %.0f %.0f\n", afterCheck, peakMegabytes());
    return 0;
}

std::string readBytes(const fs::path& file);

void writeBytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// The net of FILE built and run once on zeros on every thread OpenCV has, the limits not asked.
int layerProcess(const fs::path& file) {
    const std::string bytes = readBytes(file);
    const auto graph = ml::parseTflite(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    const double before = peakMegabytes();
    ml::BuiltNet built = ml::buildNet(*graph, file.string());
    built.net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    for (size_t i = 0; i < graph->inputs.size(); ++i) {
        const auto& shape = graph->tensors[graph->inputs[i]].shape;
        built.net.setInput(ml::toNetLayout(cv::Mat(int(shape.size()), shape.data(), CV_32F, cv::Scalar(0))),
                           built.inputNames[i]);
    }
    std::vector<cv::Mat> outputs;
    built.net.forward(outputs, built.outputLayers);
    std::printf("%.0f %.0f\n", before, peakMegabytes());
    return 0;
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}


// A pair model of the contract whose work is one transposed convolution of `kernel` × `kernel` into two
// channels on the 512 × 512 input, averaged to the two outputs: its column buffer is what it holds.
std::string transposedPairModel(int kernel) {
    test::TinyTflite m;
    const int pair = m.tensor("pair", {1, 512, 512, 1});
    const int landmarks = m.tensor("landmarks", {1, 2 * plates::kLandmarkValues});
    const int w = m.floatConstant("w", {2, kernel, kernel, 1}, std::vector<float>(2 * kernel * kernel, 0.01f));
    const int shape = m.intConstant("shape", {4}, {1, 512, 512, 2});
    const int spread = m.tensor("spread", {1, 512, 512, 2});
    m.addOperator(test::op::TransposeConv, {shape, w, pair}, {spread},
                  {49, {{0, test::OptionField::Byte, 0}, {1, test::OptionField::Int, 1}, {2, test::OptionField::Int, 1}}});
    const int scores = m.tensor("scores", {1, 2});
    m.addOperator(test::op::Mean, {spread, m.intConstant("axes", {2}, {1, 2})}, {scores},
                  {test::options::Reducer, {{0, test::OptionField::Byte, 0}}});
    const int passed = m.tensor("passed", {1, 2 * plates::kLandmarkValues});  // every input feeds a layer
    m.addOperator(test::op::Relu, {landmarks}, {passed});
    m.setInputs({pair, landmarks});
    m.setOutputs({scores, passed});
    const auto bytes = m.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// One convolution of a 1×side×side×`channels` input into one channel with a 3 × 3 kernel: a window of
// 9 · `channels` values.
std::string wideConvolution(int side, int channels) {
    test::TinyTflite m;
    const int in = m.tensor("in", {1, side, side, channels});
    const int w = m.floatConstant("w", {1, 3, 3, channels}, std::vector<float>(9 * size_t(channels), 0.01f));
    const int out = m.tensor("out", {1, side, side, 1});
    m.addOperator(test::op::Conv2d, {in, w, -1}, {out}, {1, {{0, test::OptionField::Byte, 0}, {1, test::OptionField::Int, 1},
                                                            {2, test::OptionField::Int, 1}}});
    m.setInputs({in});
    m.setOutputs({out});
    const auto bytes = m.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// The working buffers measureModel counts beside what a fresh process takes to build and run the net.
void checkWorkingBuffers(const fs::path& folder, const std::string& what, const std::string& model) {
    const fs::path file = folder / "layer.tflite";
    writeBytes(file, model);
    const auto figures = ml::measureModel(*ml::parseTflite(std::vector<uint8_t>(model.begin(), model.end())));
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --layer '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> child(popen(command.c_str(), "r"), pclose);
    double before = 0, after = 0;
    if (!child || std::fscanf(child.get(), "%lf %lf", &before, &after) != 2) before = after = -1;
    std::printf("%s: counted %.0f MB of working buffers (%.0f MB held in all); building and running it took %.0f MB\n",
                what.c_str(), figures.workingBytes / 1048576.0, figures.heldBytes / 1048576.0, after - before);
}

std::string trialFigure(const fs::path& file, ml::TrialRole role) {
    const auto result = ml::runTrial(ml::trialProgram(), readBytes(file), role, ml::programTrialLimits(role),
                                     file.filename().string());
    const char* verdict = result.verdict == ml::TrialResult::Verdict::accepted     ? "accepted"
                          : result.verdict == ml::TrialResult::Verdict::loadFailed ? "load failed"
                                                                                    : "refused";
    char text[64];
    std::snprintf(text, sizeof text, "%6.0f MB (%s)", result.peakBytes / 1048576.0, verdict);
    return text;
}

std::string programFigure(const fs::path& folder) {
    const std::string command = "'" + fs::read_symlink("/proc/self/exe").string() + "' --program '" + folder.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> child(popen(command.c_str(), "r"), pclose);
    char line[4096] = {};
    if (!child || !std::fgets(line, sizeof line, child.get())) return "no answer from the program process";
    double check = 0, run = 0;
    if (std::sscanf(line, "ran %lf %lf", &check, &run) == 2) {
        char text[96];
        std::snprintf(text, sizeof text, "%6.0f MB after the check, %6.0f MB after one comparison", check, run);
        return text;
    }
    std::string reason = line;
    // The refusal's own words and figure are at its end.
    if (const auto cause = reason.find(": the model"); cause != std::string::npos) reason = "refused" + reason.substr(cause);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return reason;
}

void compare(const fs::path& folder, const std::string& what) {
    const fs::path pair = folder / pairFile();
    std::printf("%s\n  trial of the pair model: %s\n  program: %s\n", what.c_str(),
                trialFigure(pair, ml::TrialRole::tflite).c_str(), programFigure(folder).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--program") return programProcess(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--layer") return layerProcess(argv[2]);
    const fs::path folder = fs::temp_directory_path() / ("kadrello-memory-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    bench::writeStudioModels(folder);
    const fs::path pair = folder / pairFile();
    const std::string studioPair = readBytes(pair);
    std::printf("eye model trial: %s; landmarker trial: %s\n",
                trialFigure(folder / plates::kEyeModelFile, ml::TrialRole::tflite).c_str(),
                trialFigure(folder / plates::kFaceLandmarkerFile, ml::TrialRole::landmarkerBundle).c_str());
    compare(folder, "studio set (ResNet-18 pair model)");
    writeBytes(pair, transposedPairModel(22));
    compare(folder, "pair model of one 22 × 22 transposed convolution (968 MiB column buffer)");
    for (int i = 1; i < argc; ++i) {
        writeBytes(pair, readBytes(argv[i]));
        compare(folder, fs::path(argv[i]).filename().string());
    }
    writeBytes(pair, studioPair);
    std::printf("on %d threads:\n", cv::getNumThreads());
    checkWorkingBuffers(folder, "transposed convolution 22 × 22 into 2 channels on 512²", transposedPairModel(22));
    checkWorkingBuffers(folder, "convolution 3 × 3 of 16384 channels on 8²", wideConvolution(8, 16384));
    checkWorkingBuffers(folder, "convolution 3 × 3 of 65536 channels on 8²", wideConvolution(8, 65536));
    checkWorkingBuffers(folder, "convolution 3 × 3 of 4096 channels on 40²", wideConvolution(40, 4096));
    checkWorkingBuffers(folder, "convolution 3 × 3 of 16384 channels on 40²", wideConvolution(40, 16384));
    fs::remove_all(folder);
    return 0;
}
