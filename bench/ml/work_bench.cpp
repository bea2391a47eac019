// The processor time a .tflite file's load takes (its net built and run twice, as the trial does: once
// by allocate_tensors, once by the inference), on one thread, beside the work its figures count. Each
// line is a model of one kind of operator whose work sits at the work bound, so that the line shows
// how far below the trial's CPU limit the slowest kind of work still stays; the shipped and the
// studio-sized models follow with their share of the bound. Prints "<model>: work <n> (<share> of the
// bound), <s> s of processor time for the load and two runs".
//   ./work_bench [--write FOLDER] [FILE.tflite ...]
// Files given are measured too; with --write, the models built here are written into FOLDER as well
// (for kadrello-model-check: each must be accepted, however busy the machine).
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "core/resource_folder.h"
#include "ml/model_error.h"
#include "ml/model_limits.h"
#include "ml/support/model_chains.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_graph.h"
#include "ml/tflite_model.h"

namespace {

using kadrello::test::chainOf;
using kadrello::test::OptionField;
using kadrello::test::TinyTflite;
namespace op = kadrello::test::op;
using Shape = std::vector<int>;

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::vector<float> filled(std::size_t count) { return std::vector<float>(count, 0.01f); }

// `layers` kernel × kernel convolutions of `channels` channels on a side × side plane.
TinyTflite convolutions(int side, int channels, int kernel, int layers, bool depthwise) {
    TinyTflite m;
    int last = m.tensor("in", {1, side, side, channels});
    m.setInputs({last});
    for (int k = 0; k < layers; ++k) {
        const std::string n = std::to_string(k);
        const int area = kernel * kernel;
        const int w = depthwise ? m.floatConstant("w" + n, {1, kernel, kernel, channels}, filled(area * channels))
                                : m.floatConstant("w" + n, {channels, kernel, kernel, channels},
                                                  filled(std::size_t(area) * channels * channels));
        const int b = m.floatConstant("b" + n, {channels}, filled(channels));
        const int next = m.tensor("t" + n, {1, side, side, channels});
        if (depthwise)
            m.addOperator(op::DepthwiseConv2d, {last, w, b}, {next},
                          {2, {{1, OptionField::Int, 1}, {2, OptionField::Int, 1}, {3, OptionField::Int, 1}}});
        else
            m.addOperator(op::Conv2d, {last, w, b}, {next}, {1, {{1, OptionField::Int, 1}, {2, OptionField::Int, 1}}});
        last = next;
    }
    m.setOutputs({last});
    return m;
}

// One pooling of a kernel × kernel window, stride 1, SAME, on 1 × side × side × 1.
TinyTflite pooling(int code, int side, int kernel) {
    TinyTflite m;
    const int in = m.tensor("in", {1, side, side, 1});
    const int out = m.tensor("out", {1, side, side, 1});
    m.addOperator(code, {in}, {out},
                  {kadrello::test::options::Pool2d,
                   {{0, OptionField::Byte, 0}, {1, OptionField::Int, 1}, {2, OptionField::Int, 1},
                    {3, OptionField::Int, double(kernel)}, {4, OptionField::Int, double(kernel)}}});
    m.setInputs({in});
    m.setOutputs({out});
    return m;
}

// One product of rows × depth by depth × columns: computed element by element.
TinyTflite product(int rows, int depth, int columns) {
    TinyTflite m;
    const int a = m.tensor("a", {1, rows, depth});
    const int b = m.tensor("b", {1, depth, columns});
    const int out = m.tensor("out", {1, rows, columns});
    m.addOperator(op::BatchMatmul, {a, b}, {out}, {kadrello::test::options::BatchMatMul, {}});
    m.setInputs({a, b});
    m.setOutputs({out});
    return m;
}

// A fully connected layer of `units` × `depth`, `layers` times from one input.
TinyTflite dense(int depth, int units, int layers) {
    TinyTflite m;
    const int in = m.tensor("in", {1, depth});
    const int w = m.floatConstant("w", {units, depth}, filled(std::size_t(units) * depth));
    std::vector<int> outs;
    for (int k = 0; k < layers; ++k) {
        outs.push_back(m.tensor("o" + std::to_string(k), {1, units}));
        m.addOperator(op::FullyConnected, {in, w, -1}, {outs.back()});
    }
    m.setInputs({in});
    m.setOutputs(outs);
    return m;
}

std::string writeFolder;

void writeModel(const std::string& what, const std::vector<uint8_t>& bytes) {
    if (writeFolder.empty()) return;
    std::string name;
    for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    std::ofstream(writeFolder + "/" + name + ".tflite", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void measure(const std::string& what, const std::vector<uint8_t>& bytes) {
    using namespace kadrello::ml;
    writeModel(what, bytes);
    const ModelFigures figures = measureModel(*parseTflite(bytes));
    const double share = double(figures.work) / double(kMaxWork);
    const double start = processorSeconds();
    try {
        auto model = TfliteModel::fromBytes(bytes, what);
        model->allocate_tensors();
        model->invoke();
    } catch (const ModelError& e) {
        std::printf("%s: work %lld (%.2f of the bound), refused: %s\n", what.c_str(), (long long)figures.work, share,
                    e.what());
        return;
    }
    std::printf("%s: work %lld (%.2f of the bound), %.2f s of processor time for the load and two runs\n",
                what.c_str(), (long long)figures.work, share, processorSeconds() - start);
    std::fflush(stdout);
}

std::vector<uint8_t> fileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--write") writeFolder = argv[2], first = 3;
    cv::setNumThreads(1);  // as the trial runs
    // Each kind of work just within the bound (the weights are in model_limits.h).
    measure("3 x 3 convolutions, 64 channels on 256 x 256, 13 layers", convolutions(256, 64, 3, 13, false).bytes());
    measure("9 x 9 depthwise convolutions, 64 channels on 256 x 256, 6 layers",
            convolutions(256, 64, 9, 6, true).bytes());
    measure("average pooling 56 x 56 on 1024 x 1024", pooling(op::AveragePool2d, 1024, 56).bytes());
    measure("max pooling 56 x 56 on 1024 x 1024", pooling(op::MaxPool2d, 1024, 56).bytes());
    measure("MEAN over 1024 x 1024, 1365 operators", kadrello::test::fanOutOfMeans(1365).bytes());
    measure("BATCH_MATMUL of 512 x 1000 by 1000 x 512", product(512, 1000, 512).bytes());
    // Kinds that their memory bounds first.
    measure("fully connected 4096 x 4096, 12 layers", dense(4096, 4096, 12).bytes());
    measure("RELU chain on 1024 x 1024, 250 operators", chainOf(std::vector<int>(250, op::Relu), {1, 1024, 1024}).bytes());
    measure("MAXIMUM with a scalar on 2048 x 2048", chainOf({op::Maximum}, {1, 2048, 2048}).bytes());
    for (const char* name : {"models/selfie_segmenter.tflite", "models/face_landmark.tflite"})
        measure(name, fileBytes(kadrello::resourceFile(name).string()));
    for (int i = first; i < argc; ++i) measure(argv[i], fileBytes(argv[i]));
}
