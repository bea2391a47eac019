// A whole model is measured from its declared shapes when it loads: the memory of all its tensors,
// the elements its operators touch, the multiply-adds of its convolutions, and the elements that pass
// through the layers computed element by element. Small files that declare gigabytes are refused at
// once with the figure and its limit; the models a studio uses stay far inside.
#include <limits>

#include <gtest/gtest.h>

#include "core/resource_folder.h"
#include "ml/model_error.h"
#include "ml/model_limits.h"
#include "ml/net_builder.h"
#include "ml/support/model_chains.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_graph.h"
#include "ml/tflite_model.h"
#include "ml/tensor_shape.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

using ml::ModelError;
using ml::TfliteModel;
using Shape = std::vector<int>;

std::vector<uint8_t> bytesOf(const std::filesystem::path& file) {
    const std::string text = readFile(file);
    return {text.begin(), text.end()};
}

std::string loadError(const std::vector<uint8_t>& bytes) {
    try {
        TfliteModel::fromBytes(bytes, "studio.tflite")->allocate_tensors();
    } catch (const ModelError& e) {
        return e.what();
    }
    return "";
}

struct OversizedFile {
    const char* file;
    const char* figure;  // the words of the message that name the figure and its limit
};

class OversizedModelTest : public ::testing::TestWithParam<OversizedFile> {};

// Each loaded unchecked for seconds to tens of seconds and gigabytes.
TEST_P(OversizedModelTest, IsRefusedNamingTheFigureAndItsLimit) {
    const auto message = loadError(bytesOf(dataFile(std::string("ml/") + GetParam().file)));
    EXPECT_EQ(message.rfind("studio.tflite: ", 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().figure), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    ReviewFiles, OversizedModelTest,
    ::testing::Values(
        OversizedFile{"eight-256MB-tensors.tflite", "tensors together take 2415919104 bytes, more than the limit of 1073741824"},
        OversizedFile{"sixteen-128MB-ops.tflite", "tensors together take 2281701376 bytes, more than the limit of 1073741824"},
        OversizedFile{"reduce-min-35M-elements.tflite", "more than the limit of 16777216"},
        OversizedFile{"avgpool-240-on-512.tflite", "multiply-adds of a convolution, more than the limit of 34359738368"}),
    [](const auto& info) { return std::to_string(info.index); });

ml::ModelFigures figuresOf(const TinyTflite& model) { return ml::measureModel(*ml::parseTflite(model.bytes())); }

// Each limit on its own: a model at or just within one limit, and one just past it.
TEST(ModelLimitsTest, EachFigureIsRefusedJustPastItsLimit) {
    // 1×4096×8192 floats are 128 MiB: an input and seven results are 1 GiB, one more is past it.
    const Shape big = {1, 4096, 8192};
    EXPECT_EQ(figuresOf(chainOf(std::vector<int>(7, op::Relu), big)).heldBytes, ml::kMaxHeldBytes);
    const auto held = loadError(chainOf(std::vector<int>(8, op::Relu), big).bytes());
    EXPECT_NE(held.find("tensors together take 1207959552 bytes, more than the limit of 1073741824"), std::string::npos)
        << held;

    // 2047 readings of 2^20 elements are within 2^31; 2048 are past it by their axes and results.
    const auto within = figuresOf(fanOutOfMeans(2047));
    EXPECT_LE(within.elementsTouched, ml::kMaxElementsTouched);
    EXPECT_LE(within.heldBytes, ml::kMaxHeldBytes);
    const auto touched = loadError(fanOutOfMeans(2048).bytes());
    EXPECT_NE(touched.find("operators touch 2147489792 elements, more than the limit of 2147483648"), std::string::npos)
        << touched;

    // MAXIMUM with a scalar runs in a layer computed element by element: 2^22 in, 1, and 2^22 out
    // is within 2^24; a second one is past it, and the operator that crosses it is named.
    const Shape own = {1, 2048, 2048};
    EXPECT_EQ(loadError(chainOf({op::Maximum}, own).bytes()), "");
    const auto ownLayers = loadError(chainOf({op::Maximum, op::Maximum}, own).bytes());
    EXPECT_NE(ownLayers.find("MAXIMUM #1"), std::string::npos) << ownLayers;
    EXPECT_NE(ownLayers.find("16777218 elements, more than the limit of 16777216"), std::string::npos) << ownLayers;
}

// A figure equal to its limit is still within it: the models just at each limit load.
TEST(ModelLimitsTest, AFigureAtItsLimitIsAccepted) {
    const auto graph = ml::parseTflite(chainOf(std::vector<int>(7, op::Relu), {1, 4096, 8192}).bytes());
    ASSERT_EQ(ml::measureModel(*graph).heldBytes, ml::kMaxHeldBytes);
    EXPECT_NO_THROW(ml::checkModelLimits(*graph, "at_the_limit.tflite"));
}

// `count` convolutions of one 1×8192×8192×1 input, each with weights of 2^26 per output channel: 2^52
// multiply-adds each, so that 2048 of them pass the largest int64.
TinyTflite manyWideConvolutions(int count) {
    TinyTflite m;
    const int in = m.tensor("in", {1, 8192, 8192, 1});
    const int w = m.tensor("w", {1, 8192, 8192, 1});  // only its shape is measured
    const int out = m.tensor("out", {1, 8192, 8192, 1});
    for (int k = 0; k < count; ++k) m.addOperator(op::Conv2d, {in, w, -1}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    return m;
}

TEST(ModelLimitsTest, SumsBeyondInt64StayAtTheLargest) {
    EXPECT_EQ(figuresOf(manyWideConvolutions(2)).multiplyAdds, int64_t(1) << 53);
    EXPECT_EQ(figuresOf(manyWideConvolutions(2049)).multiplyAdds, std::numeric_limits<int64_t>::max());
    const auto message = loadError(manyWideConvolutions(2049).bytes());
    EXPECT_NE(message.find("more than the limit"), std::string::npos) << message;
}

// Elements of shapes, and products beyond int64 that stay at the largest instead of wrapping round.
TEST(ModelLimitsTest, ElementCountsSaturate) {
    const struct {
        Shape shape;
        int64_t count;
    } cases[] = {{{}, 1},
                 {{2, 3, 4}, 24},
                 {{7, 0, 5}, 0},
                 {{1 << 30, 1 << 30}, int64_t(1) << 60},
                 {{1 << 30, 1 << 30, 1 << 30}, std::numeric_limits<int64_t>::max()},
                 {{1 << 30, 1 << 30, 1 << 30, 1 << 30}, std::numeric_limits<int64_t>::max()}};
    for (const auto& c : cases) EXPECT_EQ(ml::elementCount(c.shape), c.count) << ml::shapeText(c.shape);
}

// A product's depth is the axis the adjoint flag names: a^T b of a 2×5×3 input runs over its 5 rows.
TEST(ModelLimitsTest, BatchMatMulDepthFollowsTheAdjointFlag) {
    for (const bool adjoint : {false, true}) {
        TinyTflite m;
        const int a = m.tensor("a", adjoint ? Shape{2, 5, 3} : Shape{2, 3, 5});
        const int b = m.tensor("b", {2, 5, 7});
        const int out = m.tensor("out", {2, 3, 7});
        m.addOperator(op::BatchMatmul, {a, b}, {out}, {options::BatchMatMul, {{0, OptionField::Byte, adjoint ? 1.0 : 0.0}}});
        m.setInputs({a, b});
        m.setOutputs({out});
        EXPECT_EQ(figuresOf(m).multiplyAdds, 42 * 5) << "adjoint " << adjoint;
    }
}

// The matrix products the model layer computes itself have their own budget of multiply-adds: a
// 1024 × depth by depth × 1024 product is within it up to a depth of 2048. Long before that, their
// work refuses them when the file is read: the layer does some 0.2 billion multiply-adds a second.
TEST(ModelLimitsTest, OwnMatrixProductsAreRefusedJustPastTheirBudget) {
    const auto product = [](int depth) {
        TinyTflite m;
        const int a = m.tensor("a", {1, 1024, depth});
        const int b = m.tensor("b", {1, depth, 1024});
        const int out = m.tensor("out", {1, 1024, 1024});
        m.addOperator(op::BatchMatmul, {a, b}, {out}, {options::BatchMatMul, {}});
        m.setInputs({a, b});
        m.setOutputs({out});
        return m.bytes();
    };
    EXPECT_NO_THROW(ml::buildNet(*ml::parseTflite(product(2048)), "within.tflite"));
    try {
        ml::buildNet(*ml::parseTflite(product(2049)), "studio.tflite");
        FAIL() << "built";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("studio.tflite: operator BATCH_MATMUL #0: the model is too large: the matrix "
                                             "products computed element by element take 2148532224 multiply-adds, more "
                                             "than the limit of 2147483648"),
                  std::string::npos) << e.what();
    }
    const auto message = loadError(product(2048));
    EXPECT_NE(message.find("studio.tflite: the model is too large: one run of it takes the work of"), std::string::npos)
        << message;
}

// Each output of a pooling reads its whole window: 2×2 outputs of 3×5 windows of 2 channels.
TEST(ModelLimitsTest, PoolingWorkIsItsWindowReads) {
    for (const int code : {op::MaxPool2d, op::AveragePool2d}) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 6, 10, 2});
        const int out = m.tensor("out", {1, 2, 2, 2});
        m.addOperator(code, {in}, {out},
                      {options::Pool2d, {{1, OptionField::Int, 5}, {2, OptionField::Int, 3},
                                         {3, OptionField::Int, 5}, {4, OptionField::Int, 3}}});
        m.setInputs({in});
        m.setOutputs({out});
        EXPECT_EQ(figuresOf(m).multiplyAdds, 8 * 15) << ml::builtinOperatorName(code);
    }
}

// One operator on its own, with the work it is counted for: its multiply-adds weighted by their kind,
// and every element it touches.
struct WorkCase {
    const char* what;
    TinyTflite model;
    int64_t multiplyAdds, elementsTouched, weight;
};

TinyTflite singleOperator(int code, const Shape& inShape, const Shape& weightShape, const Shape& outShape,
                          const Options& options = {}) {
    TinyTflite m;
    const int in = m.tensor("in", inShape);
    const int out = m.tensor("out", outShape);
    std::vector<int> inputs{in};
    if (!weightShape.empty()) inputs.push_back(m.tensor("w", weightShape));
    m.addOperator(code, inputs, {out}, options);
    m.setInputs({in});
    m.setOutputs({out});
    return m;
}

TEST(ModelLimitsTest, WorkWeighsEachKindByWhatItCostsOnOneThread) {
    const Options window7{options::Pool2d, {{3, OptionField::Int, 7}, {4, OptionField::Int, 7}}};
    const Options window40{options::Pool2d, {{3, OptionField::Int, 40}, {4, OptionField::Int, 40}}};
    const std::vector<WorkCase> cases = {
        {"convolution", singleOperator(op::Conv2d, {1, 8, 8, 4}, {6, 3, 3, 4}, {1, 8, 8, 6}), 64 * 6 * 36,
         256 + 216 + 384, 1},
        {"depthwise convolution", singleOperator(op::DepthwiseConv2d, {1, 8, 8, 4}, {1, 3, 3, 4}, {1, 8, 8, 4}),
         256 * 9, 256 + 36 + 256, ml::kWorkPerDepthwiseMultiplyAdd},
        {"max pooling", singleOperator(op::MaxPool2d, {1, 16, 16, 2}, {}, {1, 16, 16, 2}, window7), 512 * 49, 1024,
         ml::kWorkPerWindowRead},
        {"average pooling", singleOperator(op::AveragePool2d, {1, 16, 16, 2}, {}, {1, 16, 16, 2}, window7), 512 * 49,
         1024, ml::kWorkPerWindowRead},
        // A window wider than its input reads no more of it than the input's side.
        {"pooling window beyond the input", singleOperator(op::AveragePool2d, {1, 16, 16, 2}, {}, {1, 16, 16, 2}, window40),
         512 * 256, 1024, ml::kWorkPerWindowRead},
        // On a wide, low input only the window's height is cut down to the input's: 4 rows by 40 columns.
        {"pooling window beyond a low input", singleOperator(op::AveragePool2d, {1, 4, 64, 2}, {}, {1, 4, 64, 2}, window40),
         512 * 4 * 40, 1024, ml::kWorkPerWindowRead},
        {"matrix product of the model layer", singleOperator(op::BatchMatmul, {1, 4, 5}, {1, 5, 3}, {1, 4, 3},
                                                             {options::BatchMatMul, {}}),
         12 * 5, 20 + 15 + 12, ml::kWorkPerOwnMultiplyAdd},
        {"element-wise", singleOperator(op::Relu, {1, 10, 10}, {}, {1, 10, 10}), 0, 200, 1},
    };
    for (const auto& c : cases) {
        const auto figures = figuresOf(c.model);
        EXPECT_EQ(figures.multiplyAdds, c.multiplyAdds) << c.what;
        EXPECT_EQ(figures.elementsTouched, c.elementsTouched) << c.what;
        EXPECT_EQ(figures.work, c.multiplyAdds * c.weight + c.elementsTouched * ml::kWorkPerElementTouched) << c.what;
    }
}

// The work bound lies far below every other limit for a pooling: a 240 × 240 window on 512 × 512 is
// within them all and refused for its work, one of 64 on 512 × 512 is within its work too.
TEST(ModelLimitsTest, WorkBeyondItsBoundIsRefusedWhenTheFileIsRead) {
    const auto pooling = [](int kernel) {
        return singleOperator(op::AveragePool2d, {1, 512, 512, 1}, {}, {1, 512, 512, 1},
                              {options::Pool2d, {{3, OptionField::Int, double(kernel)}, {4, OptionField::Int, double(kernel)}}});
    };
    const auto beyond = figuresOf(pooling(240));
    EXPECT_LE(beyond.multiplyAdds, ml::kMaxMultiplyAdds);
    EXPECT_GT(beyond.work, ml::kMaxWork);
    try {
        ml::checkModelLimits(*ml::parseTflite(pooling(240).bytes()), "pool.tflite");
        FAIL() << "accepted";
    } catch (const ModelError& e) {
        EXPECT_EQ(e.fault(), ml::ModelFault::tooLarge);
        EXPECT_NE(std::string(e.what()).find("pool.tflite: the model is too large: one run of it takes the work of " +
                                             std::to_string(beyond.work) +
                                             " multiply-adds of a convolution, more than the limit of 34359738368"),
                  std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(ml::checkModelLimits(*ml::parseTflite(pooling(64).bytes()), "pool.tflite"));
}

// A model's work is that of all its operators together: two poolings of 100 × 100 on 512 × 512, each
// within the bound on its own, are past it one after the other.
TEST(ModelLimitsTest, TheWorkOfOperatorsThatAreEachWithinTheBoundAddsUp) {
    const Options window100{options::Pool2d, {{3, OptionField::Int, 100}, {4, OptionField::Int, 100}}};
    const TinyTflite one = singleOperator(op::AveragePool2d, {1, 512, 512, 1}, {}, {1, 512, 512, 1}, window100);
    ASSERT_LE(figuresOf(one).work, ml::kMaxWork);
    ASSERT_GT(2 * figuresOf(one).work, ml::kMaxWork);
    EXPECT_NO_THROW(ml::checkModelLimits(*ml::parseTflite(one.bytes()), "pool.tflite"));

    TinyTflite two;
    const int in = two.tensor("in", {1, 512, 512, 1});
    const int middle = two.tensor("middle", {1, 512, 512, 1});
    const int out = two.tensor("out", {1, 512, 512, 1});
    two.addOperator(op::AveragePool2d, {in}, {middle}, window100);
    two.addOperator(op::MaxPool2d, {middle}, {out}, window100);
    two.setInputs({in});
    two.setOutputs({out});
    EXPECT_EQ(figuresOf(two).work, 2 * figuresOf(one).work);
    try {
        ml::checkModelLimits(*ml::parseTflite(two.bytes()), "pool.tflite");
        FAIL() << "accepted";
    } catch (const ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("pool.tflite: the model is too large: one run of it takes the work of"),
                  std::string::npos) << e.what();
    }
}

// Every layer keeps its own copy of the constant weights it takes: a constant shared by three
// operators is held three times.
TEST(ModelLimitsTest, AConstantSharedByOperatorsCountsOncePerOperator) {
    const auto sharing = [](int users) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 16});
        const int c = m.floatConstant("c", {1, 16}, std::vector<float>(16, 1.0f));
        int last = in;
        for (int k = 0; k < users; ++k) {
            const int next = m.tensor("t" + std::to_string(k), {1, 16});
            m.addOperator(op::Maximum, {last, c}, {next});
            last = next;
        }
        m.setInputs({in});
        m.setOutputs({last});
        return figuresOf(m).heldBytes;
    };
    // One more operator adds its output (64 bytes) and, as a further user of the constant, its 64 bytes.
    EXPECT_EQ(sharing(2) - sharing(1), 128);
    EXPECT_EQ(sharing(3) - sharing(2), 128);
}

TEST(ModelLimitsTest, ConvolutionWorkIsCountedAsItsMultiplyAdds) {
    // 1×1024×1024×16 → 3×3 convolution, 16 → 16 channels: 2^24 outputs × 144 multiply-adds.
    TinyTflite m;
    const int in = m.tensor("in", {1, 1024, 1024, 16});
    const int w = m.tensor("w", {16, 3, 3, 16});  // only its shape is measured
    const int out = m.tensor("out", {1, 1024, 1024, 16});
    m.addOperator(op::Conv2d, {in, w, -1}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    EXPECT_EQ(ml::measureModel(*ml::parseTflite(m.bytes())).multiplyAdds, (int64_t(1) << 24) * 144);
}

// A transposed convolution of a 1×side×side×1 input with `channels` output channels of a kernel×kernel
// kernel, SAME padding and stride 1, the builtin operator or the segmenter's custom one: its declared
// tensors are a few megabytes whatever the kernel, its column buffer in OpenCV grows with its square.
TinyTflite transposedConvolution(int side, int kernel, int channels, int stride = 1, bool custom = false) {
    TinyTflite m;
    const int in = m.tensor("in", {1, side, side, 1});
    const int w = m.floatConstant("w", {channels, kernel, kernel, 1},
                                  std::vector<float>(size_t(channels) * kernel * kernel, 0.5f));
    const int out = m.tensor("out", {1, side * stride, side * stride, channels});
    if (custom) {
        const int b = m.floatConstant("b", {channels}, std::vector<float>(channels, 0.0f));
        const int32_t raw[3] = {1, stride, stride};
        m.addCustomOperator("Convolution2DTransposeBias", {in, w, b}, {out},
                            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(raw),
                                                 reinterpret_cast<const uint8_t*>(raw) + 12));
    } else {
        const int shape = m.intConstant("shape", {4}, {1, side * stride, side * stride, channels});
        m.addOperator(op::TransposeConv, {shape, w, in}, {out},
                      {49, {{0, OptionField::Byte, 0}, {1, OptionField::Int, double(stride)},
                            {2, OptionField::Int, double(stride)}}});
    }
    m.setInputs({in});
    m.setOutputs({out});
    return m;
}

struct WorkingBufferCase {
    const char* what;
    TinyTflite model;
    int64_t workingBytes;
};

// What OpenCV's layers keep or allocate beyond the declared tensors, per operator (model_limits.h).
TEST(ModelLimitsTest, WorkingBuffersOfTheLayersAreCounted) {
    const auto softmaxOf = [](const Shape& shape) {
        TinyTflite m;
        const int in = m.tensor("in", shape);
        const int out = m.tensor("out", shape);
        m.addOperator(op::Softmax, {in}, {out}, {options::Softmax, {{0, OptionField::Float, 1.0}}});
        m.setInputs({in});
        m.setOutputs({out});
        return m;
    };
    // A chain of convolutions of 3 → `channels` channels on a side × side plane.
    const auto convolutions = [](int side, const std::vector<int>& kernels, int channels = 3) {
        TinyTflite m;
        int last = m.tensor("in", {1, side, side, 3});
        m.setInputs({last});
        for (size_t k = 0; k < kernels.size(); ++k) {
            const int w = m.tensor("w" + std::to_string(k), {channels, kernels[k], kernels[k], 3});
            const int next = m.tensor("t" + std::to_string(k), {1, side, side, channels});
            m.addOperator(op::Conv2d, {last, w, -1}, {next});
            last = next;
        }
        m.setOutputs({last});
        return m;
    };
    // A stripe: 24 pixels of the window, and 24 × 32 values beside it, 4-byte values.
    const auto stripe = [](int64_t window) { return (24 * window + 24 * 32) * 4; };
    const std::vector<WorkingBufferCase> cases = {
        {"transposed 32 × 32 on 512²", transposedConvolution(512, 32, 1), int64_t(32 * 32) * 512 * 512 * 4},
        {"custom transposed 2 × 2, 16 channels, stride 2 on 128²", transposedConvolution(128, 2, 16, 2, true),
         int64_t(16 * 2 * 2) * 128 * 128 * 4},
        {"transposed 1 × 1, stride 1: none", transposedConvolution(64, 1, 8), 0},
        {"transposed 1 × 1, stride 2", transposedConvolution(64, 1, 8, 2), int64_t(8) * 64 * 64 * 4},
        {"softmax: the input without its axis", softmaxOf({1, 100, 7}), 100 * 4},
        // 1024 pixels are 43 stripes, fewer than 4 per thread: one task per block of 4 output channels.
        {"convolutions: the largest window once", convolutions(32, {3, 5, 3}), stripe(5 * 5 * 3)},
        {"convolution of 9 output channels on a small plane", convolutions(32, {3}, 9), 3 * stripe(3 * 3 * 3)},
        // 4096 pixels are 171 stripes: two stripes on each of 16 threads.
        {"convolution on a large plane", convolutions(64, {3}), 16 * 2 * stripe(3 * 3 * 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(figuresOf(c.model).workingBytes, c.workingBytes) << c.what;
    // The buffers are held beside the tensors: two models that differ in their kernel differ in their
    // held bytes by the buffers and the weights.
    const auto small = figuresOf(transposedConvolution(512, 2, 1));
    const auto large = figuresOf(transposedConvolution(512, 32, 1));
    EXPECT_EQ(large.heldBytes - small.heldBytes, large.workingBytes - small.workingBytes + (32 * 32 - 2 * 2) * 4);
}

// The working memory of each operator follows its own shape and kind: a transposed convolution's
// stride along either axis alone gives a 1 × 1 kernel its column buffer; only the transposed
// convolution among the custom operators keeps one; a depthwise convolution's window is its kernel's
// area, for each channel apart.
TEST(ModelLimitsTest, WorkingBuffersFollowEachOperatorsKindAndStrides) {
    const auto transposedWithStrides = [](int strideW, int strideH) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 64, 64, 1});
        const int w = m.floatConstant("w", {8, 1, 1, 1}, std::vector<float>(8, 0.5f));
        const int out = m.tensor("out", {1, 64 * strideH, 64 * strideW, 8});
        const int shape = m.intConstant("shape", {4}, {1, 64 * strideH, 64 * strideW, 8});
        m.addOperator(op::TransposeConv, {shape, w, in}, {out},
                      {49, {{0, OptionField::Byte, 0}, {1, OptionField::Int, double(strideW)},
                            {2, OptionField::Int, double(strideH)}}});
        m.setInputs({in});
        m.setOutputs({out});
        return m;
    };
    // The custom transposed convolution's inputs and options under another custom operator's name.
    const auto otherCustomOperator = [] {
        TinyTflite m;
        const int in = m.tensor("in", {1, 128, 128, 1});
        const int w = m.floatConstant("w", {16, 2, 2, 1}, std::vector<float>(16 * 2 * 2, 0.5f));
        const int b = m.floatConstant("b", {16}, std::vector<float>(16, 0.0f));
        const int out = m.tensor("out", {1, 256, 256, 16});
        const int32_t raw[3] = {1, 2, 2};
        m.addCustomOperator("MaxPoolingWithArgmax2D", {in, w, b}, {out},
                            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(raw),
                                                 reinterpret_cast<const uint8_t*>(raw) + 12));
        m.setInputs({in});
        m.setOutputs({out});
        return m;
    };
    // 3 × 3 depthwise on a 32 × 32 × 3 plane: 43 stripes, one task per channel.
    const auto depthwise = [] {
        TinyTflite m;
        const int in = m.tensor("in", {1, 32, 32, 3});
        const int w = m.tensor("w", {1, 3, 3, 3});
        const int out = m.tensor("out", {1, 32, 32, 3});
        m.addOperator(op::DepthwiseConv2d, {in, w, -1}, {out});
        m.setInputs({in});
        m.setOutputs({out});
        return m;
    };
    const auto stripe = [](int64_t window) { return (24 * window + 24 * 32) * 4; };
    const std::vector<WorkingBufferCase> cases = {
        {"transposed 1 × 1, stride 2 across only", transposedWithStrides(2, 1), int64_t(8) * 64 * 64 * 4},
        {"transposed 1 × 1, stride 2 down only", transposedWithStrides(1, 2), int64_t(8) * 64 * 64 * 4},
        {"another custom operator: none", otherCustomOperator(), 0},
        {"depthwise 3 × 3 of 3 channels", depthwise(), 3 * stripe(3 * 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(figuresOf(c.model).workingBytes, c.workingBytes) << c.what;
}

// A kernel of 32 on a 512 × 512 input declares 2 MB of tensors and takes 1 GiB of column buffer
// in OpenCV: refused when the file is read, before any net is built, saying so; one of 31 (961 MiB)
// stays within the limit.
TEST(ModelLimitsTest, AColumnBufferBeyondTheLimitIsRefusedWhenTheFileIsRead) {
    for (const bool custom : {false, true}) {
        const auto beyond = transposedConvolution(512, 32, 1, 1, custom).bytes();
        try {
            TfliteModel::fromBytes(beyond, "studio.tflite");
            FAIL() << "accepted";
        } catch (const ModelError& e) {
            EXPECT_EQ(e.fault(), ml::ModelFault::tooLarge) << e.what();
            EXPECT_NE(std::string(e.what()).find("working buffers of its operators (1073741824 bytes)"), std::string::npos)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("more than the limit of 1073741824"), std::string::npos) << e.what();
        }
        const auto within = ml::parseTflite(transposedConvolution(512, 31, 1, 1, custom).bytes());
        EXPECT_LE(ml::measureModel(*within).heldBytes, ml::kMaxHeldBytes);
        EXPECT_NO_THROW(ml::checkModelLimits(*within, "studio.tflite"));
    }
}

// The widest margin the shipped models and a studio-sized network keep to every limit.
void expectWideMargin(const ml::ModelFigures& figures, const std::string& what, int64_t workMargin = 8) {
    constexpr int64_t kMargin = 8;
    EXPECT_LE(figures.heldBytes * kMargin, ml::kMaxHeldBytes) << what << ": " << figures.heldBytes;
    EXPECT_LE(figures.elementsTouched * kMargin, ml::kMaxElementsTouched) << what << ": " << figures.elementsTouched;
    EXPECT_LE(figures.multiplyAdds * kMargin, ml::kMaxMultiplyAdds) << what << ": " << figures.multiplyAdds;
    EXPECT_LE(figures.work * workMargin, ml::kMaxWork) << what << ": " << figures.work;
}

TEST(ModelLimitsTest, ShippedModelsStayFarInside) {
    for (const char* name : {"models/selfie_segmenter.tflite", "models/face_landmark.tflite"}) {
        const auto graph = ml::parseTflite(bytesOf(resourceFile(name)));
        expectWideMargin(ml::measureModel(*graph), name);
        EXPECT_LE(ml::buildNet(*graph, name).elementsInOwnLayers * 8, ml::kMaxElementsInOwnLayers) << name;
    }
}

// The shapes of a ResNet-18 on a pair model's 512 × 512 grey input (weights as shapes only): a
// 7 × 7 stem of stride 2, pooling, then four stages of two residual blocks of two 3 × 3 convolutions.
TinyTflite resnet18Shapes(int side) {
    TinyTflite m;
    int names = 0;
    const auto tensor = [&](const Shape& shape) { return m.tensor("t" + std::to_string(names++), shape); };
    const int in = tensor({1, side, side, 1});
    int x = tensor({1, side / 2, side / 2, 64});
    m.addOperator(op::Conv2d, {in, tensor({64, 7, 7, 1}), tensor({64})}, {x});
    int size = side / 4, channels = 64;
    const int pooled = tensor({1, size, size, channels});
    m.addOperator(op::MaxPool2d, {x}, {pooled});
    x = pooled;
    for (int stage = 0; stage < 4; ++stage) {
        for (int block = 0; block < 2; ++block) {
            const int from = channels;
            if (stage > 0 && block == 0) size /= 2, channels *= 2;
            const int a = tensor({1, size, size, channels}), b = tensor({1, size, size, channels});
            const int sum = tensor({1, size, size, channels});
            m.addOperator(op::Conv2d, {x, tensor({channels, 3, 3, from}), tensor({channels})}, {a});
            m.addOperator(op::Conv2d, {a, tensor({channels, 3, 3, channels}), tensor({channels})}, {b});
            m.addOperator(op::Add, {x, b}, {sum});
            x = sum;
        }
    }
    const int pooledAll = tensor({1, channels});
    m.addOperator(op::Mean, {x, m.intConstant("axes", {2}, {1, 2})}, {pooledAll});
    const int scores = tensor({1, 2});
    m.addOperator(op::FullyConnected, {pooledAll, tensor({2, channels}), tensor({2})}, {scores});
    m.setInputs({in});
    m.setOutputs({scores});
    return m;
}

TEST(ModelLimitsTest, AStudioSizedNetworkStaysFarInside) {
    const auto figures = ml::measureModel(*ml::parseTflite(resnet18Shapes(512).bytes()));
    // Its work is a third of the bound: the one figure where it comes nearer than an eighth.
    expectWideMargin(figures, "ResNet-18 on 512 × 512", 3);
    // Its convolutions alone come to billions of multiply-adds: the figure counts them.
    EXPECT_GT(figures.multiplyAdds, int64_t(4) << 30);
}

}  // namespace
}  // namespace kadrello::test
