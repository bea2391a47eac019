// Every operator the reader maps, run through a tiny model written field by field and compared with a
// plain-loop reference of the format's semantics.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "ml/support/tensor_reference.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_model.h"

namespace kadrello::test {
namespace {

using ml::TfliteModel;
using F = OptionField;

// Serialises the model and parses it back through the same entry point for each test, so a test
// covers the reader as well as the operator. Inputs go in the order given to setInputs and results
// come back in the order given to setOutputs, which is why callers index the returned vector by
// position.
std::vector<cv::Mat> runModel(const TinyTflite& model, const std::vector<cv::Mat>& inputs) {
    auto loaded = TfliteModel::fromBytes(model.bytes(), "tiny.tflite");
    return loaded->run(inputs);
}

// The shape check comes first because cv::norm throws on matrices of different sizes. ASSERT_EQ
// returns from this helper alone, so the calling test carries on with its next statement. NORM_INF
// is the largest absolute difference, so the tolerance bounds the error of every element and not
// an average.
void expectNear(const cv::Mat& actual, const cv::Mat& expected, double tolerance = 1e-4) {
    ASSERT_EQ(shapeOf(actual), shapeOf(expected));
    EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), tolerance);
}

std::vector<float> randomValues(int count, unsigned seed) { return valuesOf(randomTensor({count}, seed)); }

// Works on a clone, because cv::Mat copies share their pixels and callers go on using the original
// as model input. The tensor must hold 32-bit floats; the iterator handles any number of axes.
cv::Mat applied(const cv::Mat& tensor, const std::function<float(float)>& f) {
    cv::Mat out = tensor.clone();
    for (auto it = out.begin<float>(); it != out.end<float>(); ++it) *it = f(*it);
    return out;
}

float relu(float v) { return std::max(v, 0.0f); }
float relu6(float v) { return std::min(std::max(v, 0.0f), 6.0f); }

// ---- convolutions ------------------------------------------------------------------------------

struct ConvCase {
    std::vector<int> input;  // 1, H, W, C
    int outChannels, kernelH, kernelW;
    ConvParams conv;
    int activation;  // 0 none, 1 relu, 3 relu6
};

// The expected result doubles as the source of the declared output shape, so a case needs no
// output size of its own.
class ConvolutionTest : public ::testing::TestWithParam<ConvCase> {};

TEST_P(ConvolutionTest, MatchesReference) {
    const auto& c = GetParam();
    const cv::Mat input = randomTensor(c.input, 1, -2, 2);
    // Weights are laid out as output channel, row, column, input channel. The last axis is taken
    // from the input shape, so a case cannot state a mismatching channel count.
    const cv::Mat weights = randomTensor({c.outChannels, c.kernelH, c.kernelW, c.input[3]}, 2);
    const auto bias = randomValues(c.outChannels, 3);
    cv::Mat expected = convolutionReference(input, weights, bias, c.conv, 1);
    // The fused activation acts on the finished sum, bias included, so it is applied after the
    // reference convolution. Another activation number would still be written to the model but
    // leave the expectation unclamped; a new one needs its own line here.
    if (c.activation == 1) expected = applied(expected, relu);
    if (c.activation == 3) expected = applied(expected, relu6);

    TinyTflite m;
    const int in = m.tensor("in", c.input);
    const int w = m.floatConstant("w", shapeOf(weights), valuesOf(weights));
    const int b = m.floatConstant("b", {c.outChannels}, bias);
    const int out = m.tensor("out", shapeOf(expected));
    // Options are written as field index, storage type and value. Padding is a byte, 0 for Same
    // and 1 for Valid, and the width comes before the height for strides and dilations alike.
    m.addOperator(op::Conv2d, {in, w, b}, {out},
                  {1, {{0, F::Byte, c.conv.pad == Pad::Same ? 0.0 : 1.0}, {1, F::Int, double(c.conv.strideW)},
                       {2, F::Int, double(c.conv.strideH)}, {3, F::Byte, double(c.activation)},
                       {4, F::Int, double(c.conv.dilationW)}, {5, F::Int, double(c.conv.dilationH)}}});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], expected);
}

// For kernel 3 and stride 2 with Same padding, 7 rows give 4 outputs and need (4 - 1) * 2 + 3 - 7
// = 2 padding rows, one on each side. 8 columns also give 4 but need just 1, which falls at the
// end. The Valid case with a 3 by 2 kernel has unequal strides and dilations, so swapping height
// and width changes its result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolutionTest,
    ::testing::Values(ConvCase{{1, 5, 6, 3}, 4, 3, 3, {1, 1, 1, 1, Pad::Same}, 0},
                      // stride 2 on odd and even sizes: the odd padding goes after
                      ConvCase{{1, 7, 8, 3}, 2, 3, 3, {2, 2, 1, 1, Pad::Same}, 1},
                      ConvCase{{1, 8, 7, 2}, 3, 5, 5, {2, 2, 1, 1, Pad::Same}, 3},
                      ConvCase{{1, 9, 9, 2}, 2, 3, 2, {1, 2, 2, 1, Pad::Valid}, 0},
                      ConvCase{{1, 6, 6, 4}, 5, 1, 1, {1, 1, 1, 1, Pad::Valid}, 1}));

TEST(DepthwiseConvolutionTest, MatchesGroupedReferenceWithMultiplier) {
    for (const int stride : {1, 2}) {
        const int channels = 3, multiplier = 2;
        const cv::Mat input = randomTensor({1, 7, 6, channels}, 4, -2, 2);
        // Depthwise weights have a leading axis of 1 and keep all output channels on the last
        // axis, here 3 * 2 = 6.
        const cv::Mat weights = randomTensor({1, 3, 3, channels * multiplier}, 5);
        const auto bias = randomValues(channels * multiplier, 6);
        // As grouped weights: output o reads input channel o / multiplier.
        cv::Mat grouped = tensorOf({channels * multiplier, 3, 3, 1}, std::vector<float>(channels * multiplier * 9));
        // Moves the output channel from the innermost axis to the outermost, with k counting the 9
        // cells of the kernel. For o = 3 and k = 2 the value moves from 2 * 6 + 3 = 15 to 3 * 9 +
        // 2 = 29, and that output reads input channel 3 / 2 = 1.
        for (int o = 0; o < channels * multiplier; ++o)
            for (int k = 0; k < 9; ++k) grouped.ptr<float>()[o * 9 + k] = weights.ptr<float>()[k * channels * multiplier + o];
        const cv::Mat expected = convolutionReference(input, grouped, bias, {stride, stride, 1, 1, Pad::Same}, channels);

        TinyTflite m;
        const int in = m.tensor("in", shapeOf(input));
        const int w = m.floatConstant("w", shapeOf(weights), valuesOf(weights));
        const int b = m.floatConstant("b", {channels * multiplier}, bias);
        const int out = m.tensor("out", shapeOf(expected));
        // The padding field is left out on purpose of the comparison: an absent field reads as 0,
        // which means Same, the mode the reference was computed with. The same holds for the
        // activation, where 0 is none.
        m.addOperator(op::DepthwiseConv2d, {in, w, b}, {out},
                      {2, {{1, F::Int, double(stride)}, {2, F::Int, double(stride)}, {3, F::Int, double(multiplier)}}});
        m.setInputs({in});
        m.setOutputs({out});
        SCOPED_TRACE(stride);
        expectNear(runModel(m, {input})[0], expected);
    }
}

// Float16 weights reach the operator through DEQUANTIZE; the result equals float32 weights of the
// same (rounded) values.
TEST(DequantizeTest, Float16WeightsAreFoldedIntoTheConvolution) {
    const cv::Mat input = randomTensor({1, 4, 4, 2}, 7);
    const cv::Mat weights = randomTensor({3, 3, 3, 2}, 8);
    // Rounding the weights to half precision and back keeps the rounding error out of the
    // comparison, which allows a tolerance tighter than the default.
    cv::Mat half, rounded;
    weights.convertTo(half, CV_16F);
    half.convertTo(rounded, CV_32F);
    const cv::Mat expected = convolutionReference(input, rounded, {}, {}, 1);

    TinyTflite m;
    const int in = m.tensor("in", shapeOf(input));
    const int w16 = m.halfConstant("w16", shapeOf(weights), valuesOf(weights));
    const int w = m.tensor("w", shapeOf(weights));
    const int out = m.tensor("out", shapeOf(expected));
    // Operators run in the order they are added, so the one that produces w has to come before the
    // convolution that reads it.
    m.addOperator(op::Dequantize, {w16}, {w});
    // An input index of -1 marks an optional operand as absent, here the bias, matching the empty
    // bias given to the reference. The strides are spelled out because an absent stride would read
    // as 0, while an absent dilation defaults to 1.
    m.addOperator(op::Conv2d, {in, w, -1}, {out}, {1, {{1, F::Int, 1}, {2, F::Int, 1}}});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], expected, 1e-5);
}

// One kernel size and one stride serve both axes, so these cases cannot tell a swapped width and
// height of either apart.
struct TransposeConvCase {
    std::vector<int> input;
    int outChannels, kernel, stride;
    bool same;
};

// Both the builtin operator and the custom one of the segmentation model, including an odd total
// padding (kernel 3, stride 2), where the extra row and column fall at the end.
class TransposedConvolutionTest : public ::testing::TestWithParam<TransposeConvCase> {};

TEST_P(TransposedConvolutionTest, BuiltinAndCustomMatchReference) {
    const auto& c = GetParam();
    const cv::Mat input = randomTensor(c.input, 9, -2, 2);
    const cv::Mat weights = randomTensor({c.outChannels, c.kernel, c.kernel, c.input[3]}, 10);
    const auto bias = randomValues(c.outChannels, 11);
    // Same padding makes the output exactly stride times the input; Valid keeps the full reach of
    // the last kernel. With 3 by 4 inputs, kernel 3 and stride 2, Valid gives 2 * 2 + 3 = 7 rows
    // and 3 * 2 + 3 = 9 columns.
    const int outH = c.same ? c.input[1] * c.stride : (c.input[1] - 1) * c.stride + c.kernel;
    const int outW = c.same ? c.input[2] * c.stride : (c.input[2] - 1) * c.stride + c.kernel;
    const cv::Mat expected = transposedConvolutionReference(input, weights, bias, c.stride, c.stride, outH, outW);

    TinyTflite builtin;
    {
        const int in = builtin.tensor("in", c.input);
        const int shape = builtin.intConstant("shape", {4}, {1, outH, outW, c.outChannels});
        const int w = builtin.floatConstant("w", shapeOf(weights), valuesOf(weights));
        const int b = builtin.floatConstant("b", {c.outChannels}, bias);
        const int out = builtin.tensor("out", shapeOf(expected));
        // The builtin operator takes the output shape as its first operand and the image as its
        // third, whereas the custom one below starts with the image and has no shape operand, so
        // its output size has to follow from the padding and stride.
        builtin.addOperator(op::TransposeConv, {shape, w, in, b}, {out},
                            {49, {{0, F::Byte, c.same ? 0.0 : 1.0}, {1, F::Int, double(c.stride)},
                                  {2, F::Int, double(c.stride)}}});
        builtin.setInputs({in});
        builtin.setOutputs({out});
    }
    TinyTflite custom;
    {
        const int in = custom.tensor("in", c.input);
        const int w = custom.halfConstant("w16", shapeOf(weights), valuesOf(weights));
        const int wide = custom.tensor("w", shapeOf(weights));
        const int b = custom.floatConstant("b", {c.outChannels}, bias);
        const int out = custom.tensor("out", shapeOf(expected));
        // The custom options are three raw 32-bit integers, not a table of fields, hence the 12
        // bytes copied below. Padding is numbered differently here: 1 is Same and 2 is Valid,
        // against 0 and 1 for the builtin operator.
        const int32_t raw[3] = {c.same ? 1 : 2, c.stride, c.stride};
        custom.addOperator(op::Dequantize, {w}, {wide});
        custom.addCustomOperator("Convolution2DTransposeBias", {in, wide, b}, {out},
                                 std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(raw),
                                                      reinterpret_cast<const uint8_t*>(raw) + 12));
        custom.setInputs({in});
        custom.setOutputs({out});
    }
    expectNear(runModel(builtin, {input})[0], expected);
    // The expectation uses the unrounded weights, unlike the Dequantize test, so the tolerance has
    // to absorb the half-precision rounding summed over the kernel and the input channels.
    expectNear(runModel(custom, {input})[0], expected, 5e-3);  // float16 weights
}

// With Same padding, what exceeds stride times the input is cropped. For 4 rows and stride 2,
// kernel 2 reaches 3 * 2 + 2 = 8 and loses nothing, while kernel 3 reaches 9 and loses one row.
// For 3 rows, kernel 4 reaches 8 and loses 2, one on each side.
INSTANTIATE_TEST_SUITE_P(Cases, TransposedConvolutionTest,
                         ::testing::Values(TransposeConvCase{{1, 4, 5, 3}, 2, 2, 2, true},
                                           TransposeConvCase{{1, 4, 3, 2}, 3, 3, 2, true},
                                           TransposeConvCase{{1, 3, 3, 2}, 2, 4, 2, true},
                                           TransposeConvCase{{1, 3, 4, 2}, 2, 3, 2, false}));

TEST(FullyConnectedTest, FlattensImageTensorsInTheFileOrder) {
    const cv::Mat input = randomTensor({1, 2, 3, 2}, 12);
    const cv::Mat weights = randomTensor({4, 12}, 13);
    const auto bias = randomValues(4, 14);
    std::vector<float> expected(4);
    const auto x = valuesOf(input);
    // One weight row per output unit, multiplied with the input flattened as row, column, channel.
    // The value at row 1, column 2, channel 0 is therefore x[(1 * 3 + 2) * 2] = x[10]; flattening
    // channel by channel would pair the weights with the wrong values.
    for (int u = 0; u < 4; ++u) {
        double sum = bias[u];
        for (int k = 0; k < 12; ++k) sum += weights.at<float>(u, k) * x[k];
        expected[u] = relu(static_cast<float>(sum));
    }
    TinyTflite m;
    const int in = m.tensor("in", {1, 2, 3, 2});
    const int w = m.floatConstant("w", {4, 12}, valuesOf(weights));
    const int b = m.floatConstant("b", {4}, bias);
    const int out = m.tensor("out", {1, 4});
    m.addOperator(op::FullyConnected, {in, w, b}, {out}, {8, {{0, F::Byte, 1}}});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], tensorOf({1, 4}, expected));
}

// ---- element-wise ------------------------------------------------------------------------------

struct ElementwiseCase {
    const char* name;
    int code;
    // Empty stands for a tensor of rank 0, a true scalar, which still holds one value.
    std::vector<int> secondShape;
    // The second flag swaps the operand order in both the model and the reference, which matters
    // for subtraction.
    bool secondConstant, constantFirst;
};

class ElementwiseTest : public ::testing::TestWithParam<ElementwiseCase> {};

TEST_P(ElementwiseTest, BroadcastsLikeTheFormat) {
    const auto& c = GetParam();
    const std::vector<int> shape = {1, 3, 4, 5};
    const cv::Mat a = randomTensor(shape, 15);
    // The reference tensor gets one axis of length 1 for a scalar, while the model below still
    // declares the empty shape, so the reader meets a constant without axes.
    const cv::Mat b = randomTensor(c.secondShape.empty() ? std::vector<int>{1} : c.secondShape, 16);
    // Reference with the second operand broadcast along the leading axes.
    cv::Mat expected = a.clone();
    const auto bv = valuesOf(b);
    float* e = expected.ptr<float>();
    const float* av = a.ptr<float>();
    for (size_t i = 0; i < a.total(); ++i) {
        // Wrapping the index works because the last axis varies fastest: with 5 values, element 7
        // takes value 2, its channel. One value repeats everywhere and 60 values map one to one. A
        // shape such as {1, 3, 1, 1} would not fit this formula and needs another reference.
        const float y = bv[i % bv.size()];
        const float l = c.constantFirst ? y : av[i], r = c.constantFirst ? av[i] : y;
        e[i] = c.code == op::Add ? l + r : c.code == op::Sub ? l - r : l * r;
    }
    TinyTflite m;
    const int in = m.tensor("a", shape);
    const int second = c.secondConstant ? m.floatConstant("b", c.secondShape, bv) : m.tensor("b", c.secondShape);
    const int out = m.tensor("out", shape);
    m.addOperator(c.code, c.constantFirst ? std::vector<int>{second, in} : std::vector<int>{in, second}, {out});
    // A constant is stored in the model and is not fed at run time, so this list and the matrices
    // passed to runModel must shrink together.
    m.setInputs(c.secondConstant ? std::vector<int>{in} : std::vector<int>{in, second});
    m.setOutputs({out});
    const auto inputs = c.secondConstant ? std::vector<cv::Mat>{a} : std::vector<cv::Mat>{a, b};
    expectNear(runModel(m, inputs)[0], expected);
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ElementwiseTest,
    ::testing::Values(ElementwiseCase{"AddTensors", op::Add, {1, 3, 4, 5}, false, false},
                      ElementwiseCase{"SubTensors", op::Sub, {1, 3, 4, 5}, false, false},
                      ElementwiseCase{"MulTensors", op::Mul, {1, 3, 4, 5}, false, false},
                      ElementwiseCase{"MulChannelTensor", op::Mul, {1, 1, 1, 5}, false, false},
                      ElementwiseCase{"AddScalar", op::Add, {1}, true, false},
                      ElementwiseCase{"SubFromScalar", op::Sub, {1}, true, true},
                      ElementwiseCase{"MulScalar", op::Mul, {}, true, false},
                      ElementwiseCase{"AddChannels", op::Add, {5}, true, false},
                      ElementwiseCase{"SubChannels", op::Sub, {1, 1, 1, 5}, true, false},
                      ElementwiseCase{"ChannelsMinus", op::Sub, {5}, true, true},
                      ElementwiseCase{"MulChannels", op::Mul, {1, 1, 5}, true, false},
                      ElementwiseCase{"AddFullConstant", op::Add, {1, 3, 4, 5}, true, false},
                      ElementwiseCase{"FullConstantMinus", op::Sub, {1, 3, 4, 5}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- shape operators ---------------------------------------------------------------------------

TEST(ConcatenationTest, JoinsAlongChannelsAndRowsWithConstants) {
    const cv::Mat a = randomTensor({1, 2, 3, 2}, 17);
    const cv::Mat b = randomTensor({1, 2, 3, 3}, 18);
    const cv::Mat c = randomTensor({1, 1, 3, 2}, 19);
    // Channels: a | b. Rows: a over the constant c.
    std::vector<float> channels, rows = valuesOf(a);
    // Walks the 2 * 3 = 6 image positions and interleaves 2 values of a with 3 of b, since
    // channels are the innermost axis. Joining rows needs no interleaving: with a batch of 1, the
    // values of c simply follow those of a.
    for (int p = 0; p < 6; ++p) {
        for (int k = 0; k < 2; ++k) channels.push_back(a.ptr<float>()[p * 2 + k]);
        for (int k = 0; k < 3; ++k) channels.push_back(b.ptr<float>()[p * 3 + k]);
    }
    for (float v : valuesOf(c)) rows.push_back(v);
    TinyTflite m;
    const int ta = m.tensor("a", {1, 2, 3, 2}), tb = m.tensor("b", {1, 2, 3, 3});
    const int tc = m.floatConstant("c", {1, 1, 3, 2}, valuesOf(c));
    const int byChannel = m.tensor("ch", {1, 2, 3, 5}), byRow = m.tensor("rows", {1, 3, 3, 2});
    // The single option is the axis, counted in the file's order of batch, row, column, channel: 3
    // joins channels and 1 joins rows.
    m.addOperator(op::Concatenation, {ta, tb}, {byChannel}, {10, {{0, F::Int, 3}}});
    m.addOperator(op::Concatenation, {ta, tc}, {byRow}, {10, {{0, F::Int, 1}}});
    m.setInputs({ta, tb});
    m.setOutputs({byChannel, byRow});
    const auto outs = runModel(m, {a, b});
    expectNear(outs[0], tensorOf({1, 2, 3, 5}, channels));
    expectNear(outs[1], tensorOf({1, 3, 3, 2}, rows));
}

TEST(ReshapeTest, KeepsTheFileElementOrder) {
    const cv::Mat a = randomTensor({1, 2, 3, 4}, 20);
    TinyTflite m;
    const int in = m.tensor("in", {1, 2, 3, 4});
    const int shape = m.intConstant("shape", {2}, {1, 24});
    const int flat = m.tensor("flat", {1, 24}), image = m.tensor("image", {1, 4, 3, 2});
    const int squeezed = m.tensor("squeezed", {2, 3, 4});
    // Three ways to state the target: a constant shape operand, nothing but the declared shape of
    // the output tensor, and a squeeze without listed axes, which drops the axes of length 1. All
    // must return the 24 values in unchanged order.
    m.addOperator(op::Reshape, {in, shape}, {flat});
    m.addOperator(op::Reshape, {in}, {image});
    m.addOperator(op::Squeeze, {in}, {squeezed});
    m.setInputs({in});
    m.setOutputs({flat, image, squeezed});
    const auto outs = runModel(m, {a});
    expectNear(outs[0], tensorOf({1, 24}, valuesOf(a)));
    expectNear(outs[1], tensorOf({1, 4, 3, 2}, valuesOf(a)));
    expectNear(outs[2], tensorOf({2, 3, 4}, valuesOf(a)));
}

TEST(TransposeTest, PermutesAxesInTheFileLayout) {
    const cv::Mat planar = randomTensor({1, 3, 4, 5}, 21);  // e.g. an image as channel, row, column
    std::vector<float> expected;
    // Builds the channel-last order by hand. Channel 2, row 1, column 3 is read from (2 * 4 + 1) *
    // 5 + 3 = 48 and lands at (1 * 5 + 3) * 3 + 2 = 26.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) expected.push_back(planar.ptr<float>()[(c * 4 + y) * 5 + x]);
    TinyTflite m;
    const int in = m.tensor("in", {1, 3, 4, 5});
    // Output axis i takes the input axis perm[i], so {0, 2, 3, 1} turns {1, 3, 4, 5} into {1, 4,
    // 5, 3}. The second permutation is its inverse, so chaining both must give the input back.
    const int toLast = m.intConstant("perm", {4}, {0, 2, 3, 1});
    const int back = m.intConstant("back", {4}, {0, 3, 1, 2});
    const int nhwc = m.tensor("nhwc", {1, 4, 5, 3}), again = m.tensor("again", {1, 3, 4, 5});
    m.addOperator(op::Transpose, {in, toLast}, {nhwc});
    m.addOperator(op::Transpose, {nhwc, back}, {again});
    m.setInputs({in});
    m.setOutputs({nhwc, again});
    const auto outs = runModel(m, {planar});
    expectNear(outs[0], tensorOf({1, 4, 5, 3}, expected));
    expectNear(outs[1], planar);
}

TEST(PadTest, PadsEachAxisBeforeAndAfter) {
    const cv::Mat a = randomTensor({1, 2, 3, 2}, 22);
    cv::Mat expected = tensorOf({1, 5, 4, 2}, std::vector<float>(40, 0.0f));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 2; ++c) {
                const int from[4] = {0, y, x, c}, to[4] = {0, y + 1, x, c};
                expected.at<float>(to) = a.at<float>(from);
            }
    TinyTflite m;
    const int in = m.tensor("in", {1, 2, 3, 2});
    // One pair per axis, the amount before and then after: rows grow to 1 + 2 + 2 = 5 and columns
    // to 0 + 3 + 1 = 4. The unequal amounts expose a swapped pair, and the expected copy is
    // shifted down by one row for the same reason.
    const int pads = m.intConstant("pads", {4, 2}, {0, 0, 1, 2, 0, 1, 0, 0});
    const int out = m.tensor("out", {1, 5, 4, 2});
    m.addOperator(op::Pad, {in, pads}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {a})[0], expected);
}

// ---- pooling, resizing, reductions -------------------------------------------------------------

TEST(PoolingTest, RoundsDownAndAveragesOnlyInsideCells) {
    struct Case { int code; Pad pad; int kernel, stride; };
    const cv::Mat a = randomTensor({1, 7, 8, 3}, 23);
    // Valid pooling of 7 rows with kernel 2 and stride 2 gives 3 rows and leaves the last one
    // unread. Same pooling with kernel 3 and stride 2 lets windows stick out: the bottom right one
    // covers 2 by 2 real cells, so its average divides by 4, not 9.
    for (const Case c : {Case{op::MaxPool2d, Pad::Valid, 2, 2}, Case{op::AveragePool2d, Pad::Valid, 2, 2},
                         Case{op::AveragePool2d, Pad::Same, 3, 2}, Case{op::MaxPool2d, Pad::Same, 3, 1}}) {
        const cv::Mat expected = poolReference(a, c.kernel, c.kernel, c.stride, c.stride, c.pad, c.code == op::MaxPool2d);
        TinyTflite m;
        const int in = m.tensor("in", {1, 7, 8, 3});
        const int out = m.tensor("out", shapeOf(expected));
        m.addOperator(c.code, {in}, {out},
                      {5, {{0, F::Byte, c.pad == Pad::Same ? 0.0 : 1.0}, {1, F::Int, double(c.stride)},
                           {2, F::Int, double(c.stride)}, {3, F::Int, double(c.kernel)}, {4, F::Int, double(c.kernel)}}});
        m.setInputs({in});
        m.setOutputs({out});
        SCOPED_TRACE(::testing::Message() << c.code << " kernel " << c.kernel);
        expectNear(runModel(m, {a})[0], expected);
    }
}

TEST(ResizeBilinearTest, FollowsEachCoordinateMode) {
    const cv::Mat a = randomTensor({1, 5, 7, 2}, 24);
    struct Case { int h, w; int align, half; };  // the flags' stored bytes: any but 0 sets them
    // The modes differ in where an output row samples the input. Going from 5 rows to 9, output
    // row 1 reads 5 / 9 = 0.56 by default, 4 / 8 = 0.5 with aligned corners, and 1.5 * 5 / 9 - 0.5
    // = 0.33 with half-pixel centres.
    for (const Case c : {Case{9, 12, 0, 0}, Case{9, 12, 1, 0}, Case{9, 12, 0, 1}, Case{3, 4, 0, 1}, Case{3, 4, 1, 0},
                         Case{3, 4, 0, 2}}) {
        const cv::Mat expected = resizeBilinearReference(a, c.h, c.w, c.align != 0, c.half != 0);
        TinyTflite m;
        const int in = m.tensor("in", {1, 5, 7, 2});
        const int size = m.intConstant("size", {2}, {c.h, c.w});
        const int out = m.tensor("out", shapeOf(expected));
        m.addOperator(op::ResizeBilinear, {in, size}, {out},
                      {15, {{2, F::Byte, double(c.align)}, {3, F::Byte, double(c.half)}}});
        m.setInputs({in});
        m.setOutputs({out});
        SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " align " << c.align << " half " << c.half);
        expectNear(runModel(m, {a})[0], expected);
    }
}

TEST(MeanTest, AveragesRowsAndColumnsKeepingOrDroppingThem) {
    const cv::Mat a = randomTensor({1, 3, 4, 5}, 25);
    std::vector<float> means(5, 0.0f);
    // The index modulo 5 is the channel, and each channel has 3 * 4 = 12 cells, so dividing while
    // adding yields the mean directly.
    for (size_t i = 0; i < a.total(); ++i) means[i % 5] += a.ptr<float>()[i] / 12.0f;
    TinyTflite m;
    const int in = m.tensor("in", {1, 3, 4, 5});
    const int axes = m.intConstant("axes", {2}, {1, 2});
    const int kept = m.tensor("kept", {1, 1, 1, 5}), dropped = m.tensor("dropped", {1, 5});
    // Setting the option keeps the averaged axes with length 1. The operator below has no options,
    // and the absent flag reads as false, so its axes vanish from the shape while the values stay
    // the same.
    m.addOperator(op::Mean, {in, axes}, {kept}, {27, {{0, F::Byte, 1}}});
    m.addOperator(op::Mean, {in, axes}, {dropped});
    m.setInputs({in});
    m.setOutputs({kept, dropped});
    const auto outs = runModel(m, {a});
    expectNear(outs[0], tensorOf({1, 1, 1, 5}, means));
    expectNear(outs[1], tensorOf({1, 5}, means));
}

// ---- activations -------------------------------------------------------------------------------

TEST(ActivationTest, EachMatchesItsFormula) {
    struct Case { int code; Options options; std::function<float(float)> f; };
    // LeakyRelu is the one entry with options, its slope. As a check of the hard swish formula, 1
    // gives 1 * 4 / 6 = 0.67, 4 gives 4 * 6 / 6 = 4, and -4 gives 0.
    const std::vector<Case> cases = {
        {op::Logistic, {}, [](float v) { return 1.0f / (1.0f + std::exp(-v)); }},
        {op::Relu, {}, relu},
        {op::Relu6, {}, relu6},
        {op::ReluN1To1, {}, [](float v) { return std::min(std::max(v, -1.0f), 1.0f); }},
        {op::Tanh, {}, [](float v) { return std::tanh(v); }},
        {op::HardSwish, {}, [](float v) { return v * relu6(v + 3.0f) / 6.0f; }},
        {op::LeakyRelu, {72, {{0, F::Float, 0.25}}}, [](float v) { return v < 0 ? 0.25f * v : v; }},
    };
    // The range spans the bends of these functions, at -3, -1, 0, 1, 3 and 6, so both sides of
    // each can be sampled.
    const cv::Mat a = randomTensor({1, 4, 5, 3}, 26, -8, 8);
    for (const auto& c : cases) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 4, 5, 3});
        const int out = m.tensor("out", {1, 4, 5, 3});
        m.addOperator(c.code, {in}, {out}, c.options);
        m.setInputs({in});
        m.setOutputs({out});
        SCOPED_TRACE(c.code);
        expectNear(runModel(m, {a})[0], applied(a, c.f), 1e-5);
    }
}

TEST(PreluTest, UsesOneSlopePerChannel) {
    const cv::Mat a = randomTensor({1, 3, 4, 3}, 27, -4, 4);
    // These slopes are exact in half precision, so storing them as float16 below adds no error.
    // The negative one turns negative inputs positive: -4 becomes 1.
    const std::vector<float> slopes = {0.5f, -0.25f, 2.0f};
    cv::Mat expected = a.clone();
    for (size_t i = 0; i < a.total(); ++i) {
        const float v = a.ptr<float>()[i];
        expected.ptr<float>()[i] = v < 0 ? v * slopes[i % 3] : v;
    }
    TinyTflite m;
    const int in = m.tensor("in", {1, 3, 4, 3});
    const int alpha = m.halfConstant("alpha", {1, 1, 3}, slopes);
    const int wide = m.tensor("alpha32", {1, 1, 3});
    const int out = m.tensor("out", {1, 3, 4, 3});
    m.addOperator(op::Dequantize, {alpha}, {wide});
    m.addOperator(op::Prelu, {in, wide}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {a})[0], expected, 1e-5);
}

// Older converters wrote only the one-byte operator code.
TEST(OperatorCodeTest, ReadsTheDeprecatedOneByteCode) {
    const cv::Mat a = randomTensor({1, 2, 2, 1}, 28, -1, 1);
    TinyTflite m;
    // With the newer code field absent, a reader looking at it alone would get its default 0,
    // which is Add, so it has to consult the older field to find Relu.
    m.useDeprecatedCodesOnly(true);
    const int in = m.tensor("in", {1, 2, 2, 1}), out = m.tensor("out", {1, 2, 2, 1});
    m.addOperator(op::Relu, {in}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {a})[0], applied(a, relu));
}

}  // namespace
}  // namespace kadrello::test
