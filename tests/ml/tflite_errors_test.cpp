// Missing, damaged and wrongly shaped model files, and operators the reader does not know, fail with a
// ModelError that names the file (and the operator).
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/resource_folder.h"
#include "ml/model_cache.h"
#include "ml/model_error.h"
#include "ml/net_builder.h"
#include "ml/tflite_graph.h"
#include "ml/support/tensor_reference.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_model.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

using ml::ModelError;
using ml::TfliteModel;
using F = OptionField;

// in 1×4×4×3 → RELU → out.
TinyTflite reluModel(const std::vector<int>& declaredOutput = {1, 4, 4, 3}) {
    TinyTflite m;
    const int in = m.tensor("in", {1, 4, 4, 3});
    const int out = m.tensor("out", declaredOutput);
    m.addOperator(op::Relu, {in}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    return m;
}

std::string loadError(const std::vector<uint8_t>& bytes, const std::string& name = "broken.tflite") {
    try {
        auto model = TfliteModel::fromBytes(bytes, name);
        model->allocate_tensors();
    } catch (const ModelError& e) {
        return e.what();
    }
    return "";
}

TEST(ModelErrorTest, MissingFileIsNamed) {
    TempDir dir;
    try {
        TfliteModel::fromFile(dir / "modnet.tflite");
        FAIL() << "no error";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "modnet.tflite").string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos) << e.what();
    }
}

TEST(ModelErrorTest, DamagedFilesAreRejectedWithTheirName) {
    const auto good = reluModel().bytes();
    auto wrongIdentifier = good;
    std::copy_n("XXXX", 4, wrongIdentifier.begin() + 4);
    const auto real = readFile(resourceFile("models/selfie_segmenter.tflite"));
    const std::vector<uint8_t> truncated(real.begin(), real.begin() + real.size() / 2);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"wrong identifier", wrongIdentifier},
        {"truncated", truncated},
    };
    for (const auto& [what, bytes] : cases) {
        const auto message = loadError(bytes, "damaged.tflite");
        EXPECT_NE(message.find("damaged.tflite"), std::string::npos) << what << ": " << message;
    }
}

void fuzzEveryByte(const std::vector<uint8_t>& good);

// Every single damaged byte must end in a clean error or a working model, never in a crash or a read
// outside the file.
TEST(ModelErrorTest, AnyDamagedByteFailsCleanly) {
    TinyTflite conv;
    const int in = conv.tensor("in", {1, 4, 4, 3});
    const int w = conv.halfConstant("w", {2, 3, 3, 3}, std::vector<float>(54, 0.5f));
    const int wide = conv.tensor("wide", {2, 3, 3, 3});
    const int b = conv.floatConstant("b", {2}, {1.0f, 2.0f});
    const int out = conv.tensor("out", {1, 2, 2, 2});
    conv.addOperator(op::Dequantize, {w}, {wide});
    conv.addOperator(op::Conv2d, {in, wide, b}, {out},
                     {1, {{1, OptionField::Int, 2}, {2, OptionField::Int, 2}, {3, OptionField::Byte, 1}}});
    conv.setInputs({in});
    conv.setOutputs({out});
    for (const auto& good : {reluModel().bytes(), conv.bytes()}) fuzzEveryByte(good);
}

void fuzzEveryByte(const std::vector<uint8_t>& good) {
    const cv::Mat input = randomTensor({1, 4, 4, 3}, 1);
    for (size_t i = 0; i < good.size(); ++i) {
        for (const uint8_t value : {uint8_t(0xFF), uint8_t(0x00)}) {
            auto bytes = good;
            if (bytes[i] == value) continue;
            bytes[i] = value;
            try {
                auto model = TfliteModel::fromBytes(bytes, "fuzzed.tflite");
                model->run({input});
            } catch (const ModelError& e) {
                EXPECT_NE(std::string(e.what()).find("fuzzed.tflite"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(ModelErrorTest, UnknownOperatorsAreNamed) {
    TinyTflite builtin;
    {
        const int in = builtin.tensor("in", {1, 4}), index = builtin.intConstant("i", {1}, {0});
        const int out = builtin.tensor("out", {1, 1});
        builtin.addOperator(op::Gather, {in, index}, {out});
        builtin.setInputs({in});
        builtin.setOutputs({out});
    }
    TinyTflite custom;
    {
        const int in = custom.tensor("in", {1, 4}), out = custom.tensor("out", {1, 4});
        custom.addCustomOperator("MaxPoolingWithArgmax2D", {in}, {out}, {1, 2, 3});
        custom.setInputs({in});
        custom.setOutputs({out});
    }
    const auto gather = loadError(builtin.bytes(), "gather.tflite");
    EXPECT_NE(gather.find("gather.tflite"), std::string::npos) << gather;
    EXPECT_NE(gather.find("GATHER"), std::string::npos) << gather;
    const auto other = loadError(custom.bytes(), "custom.tflite");
    EXPECT_NE(other.find("custom.tflite"), std::string::npos) << other;
    EXPECT_NE(other.find("MaxPoolingWithArgmax2D"), std::string::npos) << other;
}

TEST(ModelErrorTest, WronglyShapedModelsFailAtAllocation) {
    // The file declares an output the operators cannot produce.
    const auto declared = loadError(reluModel({1, 2, 2, 3}).bytes(), "shape.tflite");
    EXPECT_NE(declared.find("shape.tflite"), std::string::npos) << declared;
    EXPECT_NE(declared.find("[1 2 2 3]"), std::string::npos) << declared;

    // Convolution weights for 5 input channels on a 3-channel input.
    TinyTflite m;
    const int in = m.tensor("in", {1, 4, 4, 3});
    const int w = m.floatConstant("w", {2, 1, 1, 5}, std::vector<float>(10, 1.0f));
    const int out = m.tensor("out", {1, 4, 4, 2});
    m.addOperator(op::Conv2d, {in, w, -1}, {out}, {1, {{1, OptionField::Int, 1}, {2, OptionField::Int, 1}}});
    m.setInputs({in});
    m.setOutputs({out});
    const auto weights = loadError(m.bytes(), "weights.tflite");
    EXPECT_NE(weights.find("weights.tflite"), std::string::npos) << weights;
    EXPECT_NE(weights.find("CONV_2D"), std::string::npos) << weights;
}

// The shipped segmenter with one byte changed so that a convolution's input has 0 channels: OpenCV
// would divide by the resulting group count of 0 and end the process.
TEST(ModelErrorTest, AZeroChannelInputIsRefusedBeforeItReachesOpenCv) {
    const std::string file = readFile(dataFile("ml/segmenter-zero-channel-input.tflite"));
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    const auto message = loadError(bytes, "studio.tflite");
    EXPECT_NE(message.find("studio.tflite"), std::string::npos) << message;
    EXPECT_NE(message.find("operator "), std::string::npos) << message;
    EXPECT_NE(message.find("[1 1 1 0]"), std::string::npos) << message;
}

// The shipped segmenter with each of its poolings to one cell read as a reshape or a squeeze (as a
// swapped operator code makes it): the declared shapes no longer fit together, and OpenCV's reshape
// divided by zero on them.
TEST(ModelErrorTest, OperatorsWhoseShapesDoNotFitAreRefusedBeforeOpenCvSeesThem) {
    const std::string file = readFile(resourceFile("models/selfie_segmenter.tflite"));
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    const auto graph = ml::parseTflite(bytes);
    int swapped = 0;
    for (size_t k = 0; k < graph->operators.size(); ++k) {
        if (graph->operators[k].builtinCode != op::AveragePool2d) continue;
        for (const int code : {op::Reshape, op::Squeeze}) {
            auto damaged = ml::parseTflite(bytes);
            damaged->operators[k].builtinCode = code;
            ++swapped;
            try {
                ml::buildNet(*damaged, "swapped.tflite");
                ADD_FAILURE() << "operator " << k << " as code " << code << " was accepted";
            } catch (const ModelError& e) {
                EXPECT_NE(std::string(e.what()).find("swapped.tflite: operator " + ml::builtinOperatorName(code)),
                          std::string::npos) << e.what();
            }
        }
    }
    EXPECT_GT(swapped, 0);
}

// The operators take up to 8 axes (a strided slice's masks hold one bit per axis): a tensor of more is
// refused when the file is read, one of 8 still runs.
TEST(ModelErrorTest, ARankBeyondWhatTheOperatorsHandleIsRefused) {
    const auto reluOfRank = [](size_t rank) {
        TinyTflite m;
        const int in = m.tensor("in", std::vector<int>(rank, 1));
        const int out = m.tensor("out", std::vector<int>(rank, 1));
        m.addOperator(op::Relu, {in}, {out});
        m.setInputs({in});
        m.setOutputs({out});
        return m.bytes();
    };
    EXPECT_EQ(loadError(reluOfRank(8)), "");
    for (const size_t rank : {9u, 33u}) {
        const auto message = loadError(reluOfRank(rank), "deep.tflite");
        EXPECT_NE(message.find("deep.tflite: not a readable .tflite model (tensor \"in\" has " + std::to_string(rank) +
                               " dimensions, more than 8)"),
                  std::string::npos) << message;
    }
}

std::vector<uint8_t> reviewFile(const std::string& name) {
    const std::string text = readFile(dataFile("ml/" + name));
    return {text.begin(), text.end()};
}

// Files found in review that crashed the program, took gigabytes or escaped as another error: each is
// refused when it loads, with the file's name and what is wrong.
// The kind of fault a refusal names, so that the studio is told whether the file is damaged, asks for
// what the reader does not build, or is beyond its limits.
std::optional<ml::ModelFault> faultOf(const std::vector<uint8_t>& bytes) {
    try {
        TfliteModel::fromBytes(bytes, "studio.tflite")->allocate_tensors();
    } catch (const ModelError& e) {
        return e.fault();
    }
    return std::nullopt;
}

// in 1×4×4×3 → `code` with `options` → out.
TinyTflite oneOperator(int code, const Options& options = {}, const std::vector<int>& declaredOutput = {1, 4, 4, 3}) {
    TinyTflite m;
    const int in = m.tensor("in", {1, 4, 4, 3});
    const int out = m.tensor("out", declaredOutput);
    m.addOperator(code, {in}, {out}, options);
    m.setInputs({in});
    m.setOutputs({out});
    return m;
}

TEST(ModelErrorTest, EachRefusalSaysItsKindOfFault) {
    using ml::ModelFault;
    TinyTflite custom;
    {
        const int in = custom.tensor("in", {1, 4}), out = custom.tensor("out", {1, 4});
        custom.addCustomOperator("MaxPoolingWithArgmax2D", {in}, {out}, {1, 2, 3});
        custom.setInputs({in});
        custom.setOutputs({out});
    }
    TinyTflite intInput;
    {
        const int in = intInput.intTensor("in", {1, 4}), out = intInput.tensor("out", {1, 4});
        intInput.addOperator(op::Relu, {in}, {out});
        intInput.setInputs({in});
        intInput.setOutputs({out});
    }
    TinyTflite computedWeights;  // a convolution whose weights are an input
    {
        const int in = computedWeights.tensor("in", {1, 4, 4, 3}), w = computedWeights.tensor("w", {2, 1, 1, 3});
        const int out = computedWeights.tensor("out", {1, 4, 4, 2});
        computedWeights.addOperator(op::Conv2d, {in, w, -1}, {out});
        computedWeights.setInputs({in, w});
        computedWeights.setOutputs({out});
    }
    TinyTflite ownLayersBeyond;  // two MAXIMUMs of 2^22 elements, past the budget of the own layers
    {
        int last = ownLayersBeyond.tensor("in", {1, 2048, 2048});
        ownLayersBeyond.setInputs({last});
        for (int k = 0; k < 2; ++k) {
            const int next = ownLayersBeyond.tensor("t" + std::to_string(k), {1, 2048, 2048});
            ownLayersBeyond.addOperator(op::Maximum, {last, ownLayersBeyond.floatConstant("c" + std::to_string(k), {1}, {0.0f})},
                                        {next});
            last = next;
        }
        ownLayersBeyond.setOutputs({last});
    }
    auto cutShort = reluModel().bytes();
    cutShort.resize(cutShort.size() / 2);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<ModelFault> fault;
    } cases[] = {
        {"a model it builds", reluModel().bytes(), std::nullopt},
        {"cut short", cutShort, ModelFault::damaged},
        {"declared output not what the operator makes", reluModel({1, 4, 4, 2}).bytes(), ModelFault::damaged},
        {"unknown padding value", oneOperator(op::MaxPool2d, {options::Pool2d, {{0, F::Byte, 7}}}).bytes(),
         ModelFault::damaged},
        {"a builtin operator it does not build", oneOperator(53 /* CAST */).bytes(), ModelFault::unsupportedOperator},
        {"a custom operator it does not build", custom.bytes(), ModelFault::unsupportedOperator},
        {"a fused activation it does not build",
         oneOperator(op::MaxPool2d, {options::Pool2d, {{5, F::Byte, 5}}}).bytes(), ModelFault::unsupportedOperator},
        {"an input of integers", intInput.bytes(), ModelFault::unsupportedOperator},
        {"weights computed while running", computedWeights.bytes(), ModelFault::unsupportedOperator},
        {"tensors beyond the held bytes", reviewFile("eight-256MB-tensors.tflite"), ModelFault::tooLarge},
        {"a window far beyond its input", reviewFile("conv-dilation-2147483647.tflite"), ModelFault::tooLarge},
        {"layers of its own beyond their budget", ownLayersBeyond.bytes(), ModelFault::tooLarge},
    };
    for (const auto& c : cases) EXPECT_EQ(faultOf(c.bytes), c.fault) << c.what;
}

TEST(ModelErrorTest, TheReviewFilesAreRefusedSayingWhy) {
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"batchmatmul-damaged-option.tflite", "studio.tflite: not a readable .tflite model (damaged scalar"},
        {"avgpool-kernel-65536.tflite", "operator AVERAGE_POOL_2D #0: the window spans 65536 pixels, far beyond the input's 8"},
        {"maxpool-1024-kernel-image-sized.tflite", "poolings and matrix products take 1099511627776 multiply-adds"},
        {"conv-dilation-2147483647.tflite", "operator CONV_2D #0: the window spans 4294967295 pixels, far beyond the input's 8"},
        {"output-listed-16-times.tflite", "the graph lists one tensor twice among its outputs"},
    };
    for (const auto& c : cases) {
        const auto message = loadError(reviewFile(c.file), "studio.tflite");
        EXPECT_NE(message.find(c.reason), std::string::npos) << c.file << ": " << message;
    }
}

// Two int32 constants of 2^18 × 1 joined along their last axis, worked out while loading: the join
// once took 13 s (each constant was copied anew for every row). Now it loads as any small model.
TEST(ModelErrorTest, JoiningTallIntegerConstantsLoads) {
    EXPECT_EQ(loadError(reviewFile("concat-int-constants-262144.tflite")), "");
}

// A convolution or pooling window, spread by its dilation, may reach a little beyond its input (SAME
// padding, dilated kernels on small feature maps) but not far beyond it.
TEST(ModelErrorTest, AWindowFarBeyondItsInputIsRefused) {
    const struct {
        const char* name;
        int code, kernel, dilation, side;
        bool refused;
    } cases[] = {
        {"dilated_2x2_on_a_small_map", op::Conv2d, 2, 63, 9, false},  // spans 64
        {"dilated_2x2_beyond_a_small_map", op::Conv2d, 2, 64, 9, true},  // spans 65
        {"dilated_2x2_twice_the_input", op::DepthwiseConv2d, 2, 127, 64, false},  // spans 128
        {"dilated_2x2_beyond_twice_the_input", op::Conv2d, 2, 128, 64, true},  // spans 129
        {"depthwise_dilation_near_2^31", op::DepthwiseConv2d, 3, 1 << 30, 8, true},
        {"pooling_window_of_20000", op::AveragePool2d, 20000, 1, 8, true},
        {"pooling_window_of_the_input", op::MaxPool2d, 16, 1, 8, false},
    };
    for (const auto& c : cases) {
        TinyTflite m;
        const int in = m.tensor("in", {1, c.side, c.side, 1});
        const int out = m.tensor("out", {1, c.side, c.side, 1});
        if (c.code == op::AveragePool2d || c.code == op::MaxPool2d) {
            m.addOperator(c.code, {in}, {out},
                          {options::Pool2d, {{1, F::Int, 1}, {2, F::Int, 1}, {3, F::Int, double(c.kernel)},
                                             {4, F::Int, double(c.kernel)}}});
        } else {
            const int w = m.floatConstant("w", {1, c.kernel, c.kernel, 1}, std::vector<float>(c.kernel * c.kernel, 1.0f));
            const bool depthwise = c.code == op::DepthwiseConv2d;
            const int dilationW = depthwise ? 5 : 4;
            m.addOperator(c.code, {in, w, -1}, {out},
                          {depthwise ? options::DepthwiseConv2d : options::Conv2d,
                           {{1, F::Int, 1}, {2, F::Int, 1}, {dilationW, F::Int, double(c.dilation)},
                            {dilationW + 1, F::Int, double(c.dilation)}}});
        }
        m.setInputs({in});
        m.setOutputs({out});
        const auto message = loadError(m.bytes(), "wide.tflite");
        if (c.refused)
            EXPECT_NE(message.find("far beyond the input's " + std::to_string(c.side)), std::string::npos)
                << c.name << ": " << message;
        else
            EXPECT_EQ(message, "") << c.name;
    }
}

// Every entry of the inputs and outputs lists gets its own value: a tensor may be listed once.
TEST(ModelErrorTest, ATensorListedTwiceAmongInputsOrOutputsIsRefused) {
    for (const bool inputs : {true, false}) {
        TinyTflite m;
        const int a = m.tensor("a", {1, 4}), b = m.tensor("b", {1, 4}), out = m.tensor("out", {1, 4});
        m.addOperator(op::Add, {a, b}, {out});
        m.setInputs(inputs ? std::vector<int>{a, b, a} : std::vector<int>{a, b});
        m.setOutputs(inputs ? std::vector<int>{out} : std::vector<int>{out, out});
        const auto message = loadError(m.bytes());
        EXPECT_NE(message.find(std::string("lists one tensor twice among its ") + (inputs ? "inputs" : "outputs")),
                  std::string::npos) << message;
    }
}

// The largest image models have a few thousand operators: 2^16 are read, one more is damage.
TEST(ModelErrorTest, AnOperatorCountBeyondAnyRealModelIsRefused) {
    const auto reluChainOf = [](int count) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 2});
        for (int k = 0; k < count; ++k) m.addOperator(op::Relu, {in}, {in});
        m.setInputs({in});
        m.setOutputs({in});
        return m.bytes();
    };
    EXPECT_EQ(ml::parseTflite(reluChainOf(1 << 16))->operators.size(), size_t(1) << 16);
    const auto message = loadError(reluChainOf((1 << 16) + 1), "long.tflite");
    EXPECT_NE(message.find("long.tflite: not a readable .tflite model (the graph has 65537 operators, more than 65536)"),
              std::string::npos) << message;
}

TEST(TfliteModelTest, SetTensorChecksTheShapeAndAcceptsImages) {
    auto model = TfliteModel::fromBytes(reluModel().bytes(), "relu.tflite");
    model->allocate_tensors();
    const auto in = model->get_input_details().at(0);
    EXPECT_EQ(in.shape, (std::vector<int>{1, 4, 4, 3}));
    EXPECT_EQ(in.dtype, "float32");
    EXPECT_EQ(in.name, "in");
    try {
        model->set_tensor(in.index, cv::Mat(4, 4, CV_32FC2, cv::Scalar(1)));
        FAIL() << "no error";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("expected float32 [1 4 4 3]"), std::string::npos) << e.what();
    }
    EXPECT_THROW(model->set_tensor(in.index, cv::Mat(4, 4, CV_8UC3, cv::Scalar(1))), ModelError);
    EXPECT_THROW(model->set_tensor(model->get_output_details()[0].index, randomTensor({1, 4, 4, 3}, 2)), ModelError);

    // An H×W×C image stands for the 1×H×W×C tensor.
    cv::Mat image(4, 4, CV_32FC3, cv::Scalar(-1, 2, 3));
    model->set_tensor(in.index, image);
    model->invoke();
    const cv::Mat out = model->get_tensor(model->get_output_details()[0].index);
    EXPECT_EQ(shapeOf(out), (std::vector<int>{1, 4, 4, 3}));
    EXPECT_EQ(out.ptr<float>()[0], 0.0f);
    EXPECT_EQ(out.ptr<float>()[1], 2.0f);
    EXPECT_EQ(model->get_tensor(in.index).ptr<float>()[0], -1.0f);
}

TEST(TfliteModelTest, InvokeNeedsAllocatedTensors) {
    auto model = TfliteModel::fromBytes(reluModel().bytes(), "relu.tflite");
    EXPECT_THROW(model->invoke(), ModelError);
}

TEST(ModelCacheTest, LoadsOnceAcrossThreadsAndRetriesAfterAFailure) {
    TempDir dir;
    const auto file = dir / "late.tflite";
    EXPECT_THROW(ml::sharedModel(file), ModelError);
    const auto bytes = reluModel().bytes();
    writeFile(file, std::string(bytes.begin(), bytes.end()));

    std::vector<std::shared_ptr<TfliteModel>> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = ml::sharedModel(file); });
    for (auto& t : threads) t.join();
    for (const auto& model : seen) EXPECT_EQ(model.get(), seen[0].get());
    EXPECT_EQ(ml::modelFile("x.tflite"), resourceFolder() / "models" / "x.tflite");
}

// run() keeps each caller's inputs and outputs together when threads share one model, on at most one
// net per thread (the interpreter-style calls borrow from the same nets), and leaves the tensors of the
// interpreter-style calls alone. A model of one net serves them all on that net, one after another.
TEST(ModelCacheTest, SharedModelRunsConcurrently) {
    for (const auto nets : {ml::ModelNets::perThread, ml::ModelNets::one}) {
        auto model = std::shared_ptr<TfliteModel>(TfliteModel::fromBytes(reluModel().bytes(), "relu.tflite", nets));
        model->allocate_tensors();
        const int in = model->get_input_details()[0].index, out = model->get_output_details()[0].index;
        std::atomic<int> mismatches = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    const cv::Mat input = randomTensor({1, 4, 4, 3}, t * 100 + i, 0, 1);
                    if (cv::norm(model->run({input})[0], input, cv::NORM_INF) != 0) ++mismatches;
                }
            });
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const cv::Mat input = randomTensor({1, 4, 4, 3}, 1000 + i, 0, 1);
                model->set_tensor(in, input);
                model->invoke();
                if (cv::norm(model->get_tensor(out), input, cv::NORM_INF) != 0) ++mismatches;
            }
        });
        for (auto& t : threads) t.join();
        EXPECT_EQ(mismatches, 0);
        EXPECT_GE(model->pooledNets(), 1u);
        EXPECT_LE(model->pooledNets(), nets == ml::ModelNets::one ? 1u : 5u);
    }
}

// A shipped model, whose size is known, gets a net for each thread that runs it at once; a studio's
// file keeps to the one net its trial ran.
TEST(ModelCacheTest, OnlyShippedModelsBuildANetPerThread) {
    auto shipped = TfliteModel::fromFile(resourceFile("models/selfie_segmenter.tflite"));
    shipped->reserveNets(2);
    EXPECT_EQ(shipped->pooledNets(), 2u);
    TempDir dir;
    const auto bytes = reluModel().bytes();
    std::ofstream(dir / "studio.tflite", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto studio = TfliteModel::fromFile(dir / "studio.tflite");
    studio->reserveNets(2);
    EXPECT_EQ(studio->pooledNets(), 1u);
}

TEST(ModelCacheTest, ReservedNetsServeLaterRunsWithoutBuildingMore) {
    auto model = TfliteModel::fromBytes(reluModel().bytes(), "relu.tflite", ml::ModelNets::perThread);
    model->reserveNets(3);
    EXPECT_EQ(model->pooledNets(), 3u);
    const cv::Mat input = randomTensor({1, 4, 4, 3}, 7, 0, 1);
    EXPECT_EQ(cv::norm(model->run({input})[0], input, cv::NORM_INF), 0);
    model->reserveNets(2);
    EXPECT_EQ(model->pooledNets(), 3u);
    // A model of one net keeps to it.
    auto single = TfliteModel::fromBytes(reluModel().bytes(), "relu.tflite");
    single->reserveNets(3);
    EXPECT_EQ(single->pooledNets(), 1u);
}

// The net allocate_tensors built and ran is the one the calls after it use, as in the model's trial:
// a second net beside it would double what the trial measured. The interpreter-style calls and run()
// share it, whichever comes first.
TEST(ModelCacheTest, OneCallAfterAnotherRunsOnTheNetOfAllocateTensors) {
    const cv::Mat input = randomTensor({1, 4, 4, 3}, 8, 0, 1);
    for (const auto nets : {ml::ModelNets::perThread, ml::ModelNets::one}) {
        auto model = TfliteModel::fromBytes(reluModel().bytes(), "relu.tflite", nets);
        model->allocate_tensors();
        EXPECT_EQ(model->pooledNets(), 1u);
        EXPECT_EQ(cv::norm(model->run({input})[0], input, cv::NORM_INF), 0);
        model->set_tensor(model->get_input_details()[0].index, input);
        model->invoke();
        EXPECT_EQ(cv::norm(model->run({input})[0], input, cv::NORM_INF), 0);
        EXPECT_EQ(model->pooledNets(), 1u);
    }
}

}  // namespace
}  // namespace kadrello::test
