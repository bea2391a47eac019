// The operators that converters emit for ordinary classification and regression models (dense heads
// with softmax, flatten with an open batch size, layer normalisation, slicing, stacking, reductions
// and batched products), each run through a tiny model written field by field and compared with values
// worked out here in plain loops.
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

#include <gtest/gtest.h>

#include "ml/model_error.h"
#include "ml/support/tensor_reference.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_model.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

using ml::TfliteModel;
using F = OptionField;
using Shape = std::vector<int>;

// Builds a fresh model from the bytes for one run, so no state carries over between calls. Inputs
// go in the order given to setInputs, and results are read in the order given to setOutputs.
std::vector<cv::Mat> runModel(const TinyTflite& model, const std::vector<cv::Mat>& inputs) {
    return TfliteModel::fromBytes(model.bytes(), "tiny.tflite")->run(inputs);
}

// The shapes are compared first because cv::norm throws on arrays of different size. The infinity
// norm is the largest single difference, so a tolerance of 0 asks for equal values. A failed
// ASSERT leaves this helper but not the calling test.
void expectNear(const cv::Mat& actual, const cv::Mat& expected, double tolerance = 1e-4) {
    ASSERT_EQ(shapeOf(actual), shapeOf(expected));
    EXPECT_LE(cv::norm(actual, expected, cv::NORM_INF), tolerance);
}

// The 64-bit start value keeps the product in 64 bits. An empty shape gives 1, the element count
// of a scalar.
int64_t countOf(const Shape& shape) {
    return std::accumulate(shape.begin(), shape.end(), int64_t(1), std::multiplies<>());
}

// Calls `visit` with every index of `shape`, in row-major order.
void forEachIndex(const Shape& shape, const std::function<void(const Shape&)>& visit) {
    Shape index(shape.size(), 0);
    for (int64_t n = 0; n < countOf(shape); ++n) {
        visit(index);
        // Counts like an odometer: the last axis goes up by one, and an axis that reaches its size
        // returns to 0 and carries to the left. For shape {2, 3}, (0, 2) becomes (0, 3), then (1,
        // 0). The loop stops at the first axis that does not overflow.
        for (int i = static_cast<int>(shape.size()) - 1; i >= 0 && ++index[i] == shape[i]; --i) index[i] = 0;
    }
}

// Row-major position by Horner's rule. For shape {2, 3, 4} and index {1, 2, 3} it runs 1, then 1·3
// + 2 = 5, then 5·4 + 3 = 23. The index needs at least as many entries as the shape, and its range
// is not checked.
int64_t offsetOf(const Shape& shape, const Shape& index) {
    int64_t offset = 0;
    for (size_t i = 0; i < shape.size(); ++i) offset = offset * shape[i] + index[i];
    return offset;
}

// Takes the shape from the Mat itself, so the index must have the rank that shapeOf reports. It
// reads through one pointer and therefore needs continuous float data.
float at(const cv::Mat& tensor, const Shape& index) { return tensor.ptr<float>()[offsetOf(shapeOf(tensor), index)]; }

// The operand's element that NumPy broadcasting pairs with `index` of the result (the shape is given:
// a one-axis cv::Mat reports two).
float broadcastAt(const cv::Mat& operand, const Shape& shape, const Shape& index) {
    Shape own(shape.size());
    // Axes are aligned from the right, and an axis of size 1 stays at 0, which repeats its
    // element. For shape {4, 1} and result index (0, 2, 1), the first axis takes the 2 and the
    // second stays 0, so element 2 is read.
    for (size_t i = 0; i < shape.size(); ++i) own[i] = shape[i] == 1 ? 0 : index[index.size() - shape.size() + i];
    return operand.ptr<float>()[offsetOf(shape, own)];
}

// Evaluates f at each index of the result shape, fetching both operands through broadcastAt. It
// goes element by element and shares no code with the model under test, so the comparison is
// independent.
cv::Mat broadcastReference(const cv::Mat& a, const Shape& shapeA, const cv::Mat& b, const Shape& shapeB,
                           const Shape& result, const std::function<float(float, float)>& f) {
    cv::Mat out = tensorOf(result, std::vector<float>(countOf(result)));
    forEachIndex(result, [&](const Shape& i) {
        out.ptr<float>()[offsetOf(result, i)] = f(broadcastAt(a, shapeA, i), broadcastAt(b, shapeB, i));
    });
    return out;
}

// y = W x + b of a row vector (x's elements in the file's order).
std::vector<double> dense(const std::vector<float>& x, const cv::Mat& weights, const std::vector<float>& bias) {
    // The bias length sets the number of units. Weights are stored one row per unit, so unit u
    // starts at u · x.size(). Sums are kept in double so that the reference adds little rounding
    // of its own to the comparison.
    std::vector<double> y(bias.begin(), bias.end());
    for (size_t u = 0; u < y.size(); ++u)
        for (size_t k = 0; k < x.size(); ++k) y[u] += double(weights.ptr<float>()[u * x.size() + k]) * x[k];
    return y;
}

// Exponentials are taken directly, without first subtracting the largest value, which suits the
// moderate inputs used here. With beta 0 each exponential is 1, so n classes get 1/n each.
std::vector<double> softmaxOf(const std::vector<double>& z, double beta) {
    std::vector<double> e;
    for (double v : z) e.push_back(std::exp(beta * v));
    const double sum = std::accumulate(e.begin(), e.end(), 0.0);
    for (double& v : e) v /= sum;
    return e;
}

// A dense layer's output for a batch of one has shape [1, n]. The double results are narrowed to
// float here, at the last step of the reference.
cv::Mat rowOf(const std::vector<double>& values) {
    return tensorOf({1, static_cast<int>(values.size())}, std::vector<float>(values.begin(), values.end()));
}

// ---- dense heads -------------------------------------------------------------------------------

struct HeadCase {
    // The operator code decides between two reference formulas and two ways of writing the
    // operator, since LOG_SOFTMAX is added without options.
    int code;
    double beta;  // SOFTMAX only
};

class DenseHeadTest : public ::testing::TestWithParam<HeadCase> {};

// in [1, 6] → FULLY_CONNECTED → [1, 4] → SOFTMAX or LOG_SOFTMAX.
TEST_P(DenseHeadTest, MatchesWorkedOutProbabilities) {
    const auto& c = GetParam();
    const cv::Mat input = randomTensor({1, 6}, 11, -2, 2);
    const cv::Mat weights = randomTensor({4, 6}, 12);
    const auto bias = valuesOf(randomTensor({4}, 13));
    // LOG_SOFTMAX has no beta, so its reference uses 1 whatever the case holds; its 0.0 is just a
    // filler. The logarithm is then taken of finished probabilities.
    auto expected = softmaxOf(dense(valuesOf(input), weights, bias), c.code == op::LogSoftmax ? 1.0 : c.beta);
    if (c.code == op::LogSoftmax)
        for (double& v : expected) v = std::log(v);

    TinyTflite m;
    const int in = m.tensor("in", {1, 6});
    const int logits = m.tensor("logits", {1, 4});
    const int out = m.tensor("probabilities", {1, 4});
    // FULLY_CONNECTED takes input, weights and bias in that order. The weights have shape {4, 6},
    // outputs before inputs, which is the layout that dense() reads.
    m.addOperator(op::FullyConnected, {in, m.floatConstant("w", {4, 6}, valuesOf(weights)), m.floatConstant("b", {4}, bias)},
                  {logits});
    // An option is written as field number, type and value; field 0 of the softmax table is beta.
    // The 0.5 case would fail if beta were ignored and 1 used instead.
    if (c.code == op::Softmax) m.addOperator(op::Softmax, {logits}, {out}, {options::Softmax, {{0, F::Float, c.beta}}});
    else m.addOperator(op::LogSoftmax, {logits}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], rowOf(expected), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseHeadTest,
                         ::testing::Values(HeadCase{op::Softmax, 1.0}, HeadCase{op::Softmax, 0.5},
                                           HeadCase{op::LogSoftmax, 0.0}));

// A two-class eye model as a studio trains it: the image and the landmark vector each through a
// dense layer, the two added, then SOFTMAX.
TEST(DenseHeadTest, TwoInputEyeModelGivesTheWorkedOutProbabilities) {
    const cv::Mat image = randomTensor({1, 256, 256, 1}, 21, 0, 1);
    const cv::Mat landmarks = randomTensor({1, 1434}, 22);
    // Each unit sums 65,536 products. With pixels from 0 to 1 and weights of at most 0.01 in size,
    // that sum stays within about ±655, where weights up to 1 would allow ±65,536.
    const cv::Mat imageWeights = randomTensor({2, 256 * 256}, 23, -0.01f, 0.01f);
    const cv::Mat landmarkWeights = randomTensor({2, 1434}, 24, -0.05f, 0.05f);
    const std::vector<float> imageBias = {0.1f, -0.2f}, landmarkBias = {0.3f, 0.05f};
    const auto a = dense(valuesOf(image), imageWeights, imageBias);
    const auto b = dense(valuesOf(landmarks), landmarkWeights, landmarkBias);
    // The two branches are added before the softmax, so both biases count. Taking a softmax of
    // each branch and then adding would give different probabilities.
    const auto expected = softmaxOf({a[0] + b[0], a[1] + b[1]}, 1.0);

    TinyTflite m;
    const int inImage = m.tensor("image", {1, 256, 256, 1});
    const int inLandmarks = m.tensor("landmarks", {1, 1434});
    const int fromImage = m.tensor("from_image", {1, 2});
    const int fromLandmarks = m.tensor("from_landmarks", {1, 2});
    const int sum = m.tensor("sum", {1, 2});
    const int out = m.tensor("out", {1, 2});
    // The image goes into the dense layer as a 4-D tensor without a RESHAPE. The layer itself has
    // to flatten [1, 256, 256, 1] to 65,536 values in the file's order, the order in which
    // valuesOf fed the reference.
    m.addOperator(op::FullyConnected, {inImage, m.floatConstant("wi", {2, 65536}, valuesOf(imageWeights)),
                                       m.floatConstant("bi", {2}, imageBias)}, {fromImage});
    m.addOperator(op::FullyConnected, {inLandmarks, m.floatConstant("wl", {2, 1434}, valuesOf(landmarkWeights)),
                                       m.floatConstant("bl", {2}, landmarkBias)}, {fromLandmarks});
    m.addOperator(op::Add, {fromImage, fromLandmarks}, {sum});
    m.addOperator(op::Softmax, {sum}, {out}, {options::Softmax, {{0, F::Float, 1.0}}});
    m.setInputs({inImage, inLandmarks});
    m.setOutputs({out});
    expectNear(runModel(m, {image, landmarks})[0], rowOf(expected), 1e-5);
}

// Softmax runs over the file's last axis, which the net holds elsewhere for 4-D tensors.
TEST(SoftmaxTest, RunsOverTheLastAxisOfEveryRank) {
    for (const Shape& shape : {Shape{1, 3, 5}, Shape{1, 2, 3, 4}}) {
        const cv::Mat input = randomTensor(shape, 31, -3, 3);
        cv::Mat expected = input.clone();
        const int last = shape.back();
        // In row-major order the last axis is contiguous, so the tensor is a list of rows of that
        // length. Shape {1, 2, 3, 4} has 24 / 4 = 6 rows, and each is normalised separately.
        for (int64_t row = 0; row < countOf(shape) / last; ++row) {
            std::vector<double> z(input.ptr<float>() + row * last, input.ptr<float>() + (row + 1) * last);
            const auto p = softmaxOf(z, 1.0);
            std::copy(p.begin(), p.end(), expected.ptr<float>() + row * last);
        }
        TinyTflite m;
        const int in = m.tensor("in", shape);
        const int out = m.tensor("out", shape);
        m.addOperator(op::Softmax, {in}, {out}, {options::Softmax, {{0, F::Float, 1.0}}});
        m.setInputs({in});
        m.setOutputs({out});
        // Labels a failure with the rank, which tells the two shapes apart.
        SCOPED_TRACE(shape.size());
        expectNear(runModel(m, {input})[0], expected, 1e-5);
    }
}

// A SOFTMAX whose options leave beta out takes the format's default of 0: every class gets the same
// probability, with no options table as with one that lacks the field.
TEST(SoftmaxTest, AMissingBetaMeansZero) {
    const cv::Mat input = randomTensor({1, 4}, 33, -3, 3);
    // The first Options has no table at all; the second has a softmax table without fields. A
    // reader may treat these differently, so both are run.
    for (const Options& options : {Options{}, Options{options::Softmax, {}}}) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 4});
        const int out = m.tensor("out", {1, 4});
        m.addOperator(op::Softmax, {in}, {out}, options);
        m.setInputs({in});
        m.setOutputs({out});
        SCOPED_TRACE(options.unionType);
        // With beta 0 the four exponentials are 1 and their sum is 4, hence 0.25 for each class
        // although the inputs differ.
        expectNear(runModel(m, {input})[0], tensorOf({1, 4}, {0.25f, 0.25f, 0.25f, 0.25f}), 1e-6);
    }
}

// ---- flatten with an open batch size -----------------------------------------------------------

// The converter writes Flatten as SHAPE → STRIDED_SLICE (the batch) → PACK (batch, -1) → RESHAPE; the
// input's shape is fixed, so the new shape is worked out while the net is built.
TEST(FlattenTest, OpenBatchFlattenFeedsTheDenseLayerInTheFileOrder) {
    const Shape shape = {1, 3, 4, 2};
    const cv::Mat input = randomTensor(shape, 41);
    const cv::Mat weights = randomTensor({5, 24}, 42);
    const auto bias = valuesOf(randomTensor({5}, 43));
    // The reference multiplies the weights with the elements in the file's order. If the net holds
    // the 4-D input in another order and flattens that, the values reach the wrong weights and the
    // result differs.
    const cv::Mat expected = rowOf(dense(valuesOf(input), weights, bias));

    TinyTflite m;
    const int in = m.tensor("in", shape);
    const int shapeOfIn = m.intTensor("shape", {4});
    const int batch = m.intTensor("batch", {});
    const int newShape = m.intTensor("new_shape", {2});
    const int flat = m.tensor("flat", {1, 24});
    const int out = m.tensor("out", {1, 5});
    m.addOperator(op::Shape, {in}, {shapeOfIn});
    // Takes elements 0 up to but not including 1 of the shape vector. Field 4 is the shrink mask;
    // its bit 0 removes the axis, so the result is the scalar batch size 1 and not a vector of one
    // element.
    m.addOperator(op::StridedSlice,
                  {shapeOfIn, m.intConstant("begin", {1}, {0}), m.intConstant("end", {1}, {1}),
                   m.intConstant("strides", {1}, {1})},
                  {batch}, {options::StridedSlice, {{4, F::Int, 1}}});
    // Field 0 is the number of values and field 1 the axis. Packing the batch with −1 gives {1,
    // −1}, and RESHAPE resolves the open axis to 24 / 1 = 24.
    m.addOperator(op::Pack, {batch, m.intConstant("minus_one", {}, {-1})}, {newShape},
                  {options::Pack, {{0, F::Int, 2}, {1, F::Int, 0}}});
    m.addOperator(op::Reshape, {in, newShape}, {flat});
    m.addOperator(op::FullyConnected, {flat, m.floatConstant("w", {5, 24}, valuesOf(weights)), m.floatConstant("b", {5}, bias)},
                  {out});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], expected, 1e-5);
}

// ---- layer normalisation -----------------------------------------------------------------------

cv::Mat layerNormReference(const cv::Mat& x, const std::vector<float>& gamma, const std::vector<float>& beta, float eps) {
    cv::Mat out = x.clone();
    const int depth = static_cast<int>(gamma.size());
    // The last axis has as many elements as gamma, and each run of that length is normalised
    // separately. A {1, 2, 3, 8} input has 48 / 8 = 6 such runs.
    for (int64_t row = 0; row < static_cast<int64_t>(x.total()) / depth; ++row) {
        const float* v = x.ptr<float>() + row * depth;
        double mean = 0, variance = 0;
        for (int k = 0; k < depth; ++k) mean += v[k] / depth;
        // The mean must be complete before this loop starts. The squares are divided by depth, not
        // depth − 1, because the second MEAN in the block computes the same population variance.
        for (int k = 0; k < depth; ++k) variance += (v[k] - mean) * (v[k] - mean) / depth;
        for (int k = 0; k < depth; ++k)
            out.ptr<float>()[row * depth + k] = static_cast<float>((v[k] - mean) / std::sqrt(variance + eps) * gamma[k] + beta[k]);
    }
    return out;
}

// The block as the converter writes a layer normalisation over the last axis: MEAN, SQUARED_DIFFERENCE,
// MEAN, ADD epsilon, RSQRT, MUL by gamma, then x·s + (beta − mean·s).
TEST(LayerNormTest, BlockMatchesWorkedOutNormalisation) {
    for (const Shape& shape : {Shape{1, 5, 8}, Shape{1, 2, 3, 8}}) {
        const cv::Mat input = randomTensor(shape, 51, -3, 5);
        const auto gamma = valuesOf(randomTensor({8}, 52, 0.5f, 1.5f));
        const auto beta = valuesOf(randomTensor({8}, 53));
        const float eps = 1e-3f;
        // The statistics keep their last axis as size 1. Shape [1, 5, 1] broadcasts against [1, 5,
        // 8], whereas [1, 5] would not line up with it.
        Shape reduced = shape;
        reduced.back() = 1;

        TinyTflite m;
        const int in = m.tensor("in", shape);
        const int axis = m.intConstant("axis", {1}, {-1});
        const int mean = m.tensor("mean", reduced), squares = m.tensor("squares", shape);
        const int variance = m.tensor("variance", reduced), shifted = m.tensor("shifted", reduced);
        const int inverse = m.tensor("inverse", reduced), scale = m.tensor("scale", shape);
        const int scaled = m.tensor("scaled", shape), meanScaled = m.tensor("mean_scaled", shape);
        const int offset = m.tensor("offset", shape), out = m.tensor("out", shape);
        // Field 0 of the reducer options is the keep-dims flag. Both MEAN operators need it,
        // because their outputs are declared with the reduced axis still present.
        const Options keepDims{options::Reducer, {{0, F::Byte, 1}}};
        m.addOperator(op::Mean, {in, axis}, {mean}, keepDims);
        m.addOperator(op::SquaredDifference, {in, mean}, {squares});
        m.addOperator(op::Mean, {squares, axis}, {variance}, keepDims);
        m.addOperator(op::Add, {variance, m.floatConstant("eps", {}, {eps})}, {shifted});
        m.addOperator(op::Rsqrt, {shifted}, {inverse});
        // Joins [1, 5, 1] with the eight gammas to a factor of shape [1, 5, 8]. The factor is used
        // twice, for the input and for the mean.
        m.addOperator(op::Mul, {inverse, m.floatConstant("gamma", {8}, gamma)}, {scale});
        m.addOperator(op::Mul, {in, scale}, {scaled});
        m.addOperator(op::Mul, {mean, scale}, {meanScaled});
        // Beta is the first operand, so the constant stands on the left of the subtraction.
        // Swapping the operands would change the sign of the whole offset.
        m.addOperator(op::Sub, {m.floatConstant("beta", {8}, beta), meanScaled}, {offset});
        m.addOperator(op::Add, {scaled, offset}, {out});
        m.setInputs({in});
        m.setOutputs({out});
        SCOPED_TRACE(shape.size());
        expectNear(runModel(m, {input})[0], layerNormReference(input, gamma, beta, eps), 1e-4);
    }
}

// ---- element-wise operators --------------------------------------------------------------------

struct BinaryCase {
    // With bConstant set, b is stored in the model file; otherwise it is fed as a second input.
    // The reference function must take its arguments in the same order as the operator, which
    // matters for DIV and SUB.
    int code;
    Shape a, b;
    bool bConstant;
    std::function<float(float, float)> reference;
};

class BroadcastTest : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BroadcastTest, MatchesNumpyBroadcasting) {
    const auto& c = GetParam();
    // Values from 0.5 to 2 keep the divisor away from zero, so quotients stay between 0.25 and 4.
    const cv::Mat a = randomTensor(c.a, 61, 0.5f, 2.0f);
    const cv::Mat b = randomTensor(c.b, 62, 0.5f, 2.0f);
    Shape result(std::max(c.a.size(), c.b.size()), 1);
    for (size_t i = 0; i < result.size(); ++i) {
        // The shorter shape is padded with ones on the left. For {1, 4, 2} and {4, 1}, b counts as
        // {1, 4, 1} and the result is {1, 4, 2}. Taking the larger size is right just for shapes
        // that do broadcast, as those listed below do.
        const int da = i + c.a.size() < result.size() ? 1 : c.a[i + c.a.size() - result.size()];
        const int db = i + c.b.size() < result.size() ? 1 : c.b[i + c.b.size() - result.size()];
        result[i] = std::max(da, db);
    }
    TinyTflite m;
    const int inA = m.tensor("a", c.a);
    const int inB = c.bConstant ? m.floatConstant("b", c.b, valuesOf(b)) : m.tensor("b", c.b);
    const int out = m.tensor("out", result);
    m.addOperator(c.code, {inA, inB}, {out});
    // A constant must not appear among the model's inputs. This list and the list of Mats passed
    // to run have to follow the same flag, or their counts disagree.
    m.setInputs(c.bConstant ? std::vector<int>{inA} : std::vector<int>{inA, inB});
    m.setOutputs({out});
    const auto inputs = c.bConstant ? std::vector<cv::Mat>{a} : std::vector<cv::Mat>{a, b};
    expectNear(runModel(m, inputs)[0], broadcastReference(a, c.a, b, c.b, result, c.reference), 1e-5);
}

// The cases mix equal and unequal ranks, fed and constant operands, and tensors with and without
// four axes. In {1, 5, 1} with {1, 1, 4} the result {1, 5, 4} matches neither operand's shape.
INSTANTIATE_TEST_SUITE_P(
    Cases, BroadcastTest,
    ::testing::Values(
        BinaryCase{op::Div, {1, 3, 4, 2}, {1, 3, 1, 2}, false, [](float x, float y) { return x / y; }},
        BinaryCase{op::Div, {1, 3, 4, 2}, {2}, true, [](float x, float y) { return x / y; }},
        BinaryCase{op::Maximum, {1, 4, 2}, {4, 1}, true, [](float x, float y) { return std::max(x, y); }},
        BinaryCase{op::Minimum, {2, 3}, {3}, false, [](float x, float y) { return std::min(x, y); }},
        BinaryCase{op::SquaredDifference, {1, 2, 3, 4}, {1, 1, 1, 4}, false,
                   [](float x, float y) { return (x - y) * (x - y); }},
        // operands that both grow: neither fits OpenCV's own element-wise layers
        BinaryCase{op::Add, {1, 5, 1}, {1, 1, 4}, false, [](float x, float y) { return x + y; }},
        BinaryCase{op::Sub, {1, 2, 1, 3}, {1, 1, 4, 1}, false, [](float x, float y) { return x - y; }},
        BinaryCase{op::Mul, {1, 3, 4}, {4}, true, [](float x, float y) { return x * y; }}));

struct UnaryCase {
    // The reference is applied to one element at a time, so an operator fits here if its output
    // has the input's shape and each value depends on a single input value.
    int code;
    std::function<float(float)> reference;
};

class UnaryTest : public ::testing::TestWithParam<UnaryCase> {};

TEST_P(UnaryTest, MatchesTheFunction) {
    const auto& c = GetParam();
    // The lower limit of 0.1 keeps the square roots defined and RSQRT below about 3.2. The upper
    // limit keeps EXP near 20 at most, so one absolute tolerance serves the four functions.
    const cv::Mat input = randomTensor({1, 3, 4, 2}, 71, 0.1f, 3.0f);
    cv::Mat expected = input.clone();
    for (auto it = expected.begin<float>(); it != expected.end<float>(); ++it) *it = c.reference(*it);
    TinyTflite m;
    const int in = m.tensor("in", {1, 3, 4, 2});
    const int out = m.tensor("out", {1, 3, 4, 2});
    m.addOperator(c.code, {in}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], expected, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnaryTest,
                         ::testing::Values(UnaryCase{op::Rsqrt, [](float x) { return 1.0f / std::sqrt(x); }},
                                           UnaryCase{op::Sqrt, [](float x) { return std::sqrt(x); }},
                                           UnaryCase{op::Exp, [](float x) { return std::exp(x); }},
                                           UnaryCase{op::Neg, [](float x) { return -x; }}));

// ---- reductions --------------------------------------------------------------------------------

struct ReduceCase {
    // Axes may be negative and need not be sorted; {3, 1} and {-1} both occur in the cases.
    // keepDims decides whether a reduced axis stays as size 1 or disappears.
    int code;
    Shape input;
    std::vector<int> axes;
    bool keepDims;
};

class ReduceTest : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceTest, MatchesWorkedOutReduction) {
    const auto& c = GetParam();
    const cv::Mat input = randomTensor(c.input, 81, -2, 2);
    const int rank = static_cast<int>(c.input.size());
    std::vector<bool> reduced(rank, false);
    // A negative axis counts from the end: −1 in a rank-4 shape marks axis 3. Marking flags also
    // makes the order of the axes irrelevant.
    for (int a : c.axes) reduced[a < 0 ? a + rank : a] = true;
    // Two shapes are built: kept has 1 for each reduced axis and is used for indexing, while
    // declared is what the model states. Without keepDims they differ in rank but not in element
    // count or order, so the same cells serve both.
    Shape kept = c.input, declared;
    for (int i = 0; i < rank; ++i) {
        if (reduced[i]) kept[i] = 1;
        if (!reduced[i] || c.keepDims) declared.push_back(kept[i]);
    }
    const bool max = c.code == op::ReduceMax;
    // A maximum has to start below any possible input, and −1e30 is far under the range of −2 to
    // 2. Sums and means start at 0.
    std::vector<double> cells(countOf(kept), max ? -1e30 : 0.0);
    forEachIndex(c.input, [&](const Shape& i) {
        Shape k = i;
        // Setting the reduced coordinates to 0 sends the inputs that belong together to the same
        // cell. Reducing {1, 3, 4, 2} over axes 1 and 2 gathers 12 elements in each of 2 cells.
        for (int d = 0; d < rank; ++d) if (reduced[d]) k[d] = 0;
        double& cell = cells[offsetOf(kept, k)];
        cell = max ? std::max<double>(cell, at(input, i)) : cell + at(input, i);
    });
    // MEAN is the sum divided by the elements per cell. The integer quotient is exact, for example
    // 24 / 2 = 12.
    if (c.code == op::Mean)
        for (double& v : cells) v /= double(countOf(c.input) / countOf(kept));

    TinyTflite m;
    const int in = m.tensor("in", c.input);
    const int out = m.tensor("out", declared);
    m.addOperator(c.code, {in, m.intConstant("axes", {int(c.axes.size())}, c.axes)}, {out},
                  {options::Reducer, {{0, F::Byte, c.keepDims ? 1.0 : 0.0}}});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], tensorOf(declared, std::vector<float>(cells.begin(), cells.end())), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReduceTest,
                         ::testing::Values(ReduceCase{op::Sum, {1, 3, 4, 2}, {1, 2}, true},
                                           ReduceCase{op::Sum, {1, 3, 4, 5}, {-1}, false},
                                           ReduceCase{op::ReduceMax, {2, 3, 4}, {0, 2}, false},
                                           ReduceCase{op::ReduceMax, {1, 3, 4, 2}, {3, 1}, true},
                                           ReduceCase{op::Mean, {1, 3, 4, 2}, {3}, true},
                                           ReduceCase{op::Mean, {1, 3, 4, 2}, {1, 2}, false}));

// ---- slices, stacks and gathers ----------------------------------------------------------------

// [1, 4, 5, 3]: begin (0, 1, -1, 0), end (1, 4, 0, 3), strides (1, 2, -2, 1), the first axis shrunk.
TEST(SliceTest, StridedSliceWithNegativeStrideAndShrink) {
    const cv::Mat input = randomTensor({1, 4, 5, 3}, 91);
    cv::Mat expected = tensorOf({2, 2, 3}, std::vector<float>(12));
    forEachIndex({2, 2, 3}, [&](const Shape& i) {
        // Axis 1 runs over 1 and 3. On axis 2 the begin of −1 means index 4, and steps of −2 visit
        // 4 and 2, stopping before the end at 0. Result axis 0 is therefore input axis 1, since
        // the first axis is shrunk away.
        expected.ptr<float>()[offsetOf({2, 2, 3}, i)] = at(input, {0, 1 + 2 * i[0], 4 - 2 * i[1], i[2]});
    });
    TinyTflite m;
    const int in = m.tensor("in", {1, 4, 5, 3});
    const int out = m.tensor("out", {2, 2, 3});
    m.addOperator(op::StridedSlice,
                  {in, m.intConstant("begin", {4}, {0, 1, -1, 0}), m.intConstant("end", {4}, {1, 4, 0, 3}),
                   m.intConstant("strides", {4}, {1, 2, -2, 1})},
                  {out}, {options::StridedSlice, {{4, F::Int, 1}}});
    m.setInputs({in});
    m.setOutputs({out});
    // Slicing copies values without arithmetic, so the tolerance is 0.
    expectNear(runModel(m, {input})[0], expected, 0);
}

struct ShrinkCase {
    const char* name;
    // The begin is stored as given, negative or not, and the end is derived from it as begin + 1.
    int begin, stride;
    bool beginMask;
    int kept;  // the index of axis 1 the result keeps
};

class ShrinkTest : public ::testing::TestWithParam<ShrinkCase> {};

// x[:, i, :] of a 2×5×3 input: a negative index counts from the end of the axis, and a begin mask on
// the shrunk axis applies first (the first element, the last when the stride walks back).
TEST_P(ShrinkTest, KeepsTheIndexTheFormatMeans) {
    const auto& c = GetParam();
    const cv::Mat input = randomTensor({2, 5, 3}, 97);
    cv::Mat expected = tensorOf({2, 3}, std::vector<float>(6));
    forEachIndex({2, 3}, [&](const Shape& i) { expected.ptr<float>()[offsetOf({2, 3}, i)] = at(input, {i[0], c.kept, i[1]}); });
    TinyTflite m;
    const int in = m.tensor("in", {2, 5, 3});
    const int out = m.tensor("out", {2, 3});
    // For a begin of −1 the end becomes 0, which as a range would select nothing; the shrunk axis
    // must go by its begin alone. In the masks, 2 is bit 1 and so means axis 1, for the begin mask
    // (field 0) and the shrink mask (field 4) alike.
    m.addOperator(op::StridedSlice,
                  {in, m.intConstant("begin", {3}, {0, c.begin, 0}), m.intConstant("end", {3}, {2, c.begin + 1, 3}),
                   m.intConstant("strides", {3}, {1, c.stride, 1})},
                  {out}, {options::StridedSlice, {{0, F::Int, c.beginMask ? 2.0 : 0.0}, {4, F::Int, 2}}});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], expected, 0);
}

// On the axis of 5, −2 means 3 and −1 means 4. With the begin mask, the stored 3 and 1 are
// ignored: a forward stride starts at 0 and a backward one at 4.
INSTANTIATE_TEST_SUITE_P(Cases, ShrinkTest,
                         ::testing::Values(ShrinkCase{"negative_begin", -2, 1, false, 3},
                                           ShrinkCase{"last_from_the_end", -1, 1, false, 4},
                                           ShrinkCase{"begin_mask_first", 3, 1, true, 0},
                                           ShrinkCase{"begin_mask_walking_back", 1, -1, true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds the bytes from the string's iterators, so zero bytes inside the binary file are kept.
std::vector<uint8_t> reviewFile(const std::string& name) {
    const std::string text = readFile(dataFile("ml/" + name));
    return {text.begin(), text.end()};
}

// The file found in review: begin [0,3,0], end [2,4,3], begin and shrink masks both on axis 1.
TEST(ShrinkTest, TheReviewFileGivesTheFirstRow) {
    auto model = TfliteModel::fromBytes(reviewFile("strided-slice-begin-mask-and-shrink.tflite"), "slice.tflite");
    const auto in = model->get_input_details().at(0);
    // The input below is built for this shape, so a model with another shape stops the test here
    // rather than at a confusing later comparison.
    ASSERT_EQ(in.shape, (Shape{2, 5, 3}));
    const cv::Mat input = randomTensor({2, 5, 3}, 96);
    cv::Mat expected = tensorOf({2, 3}, std::vector<float>(6));
    // The begin mask overrides the stored 3, so index 0 of axis 1 is expected. Using the stored
    // begin would pick row 3 instead.
    forEachIndex({2, 3}, [&](const Shape& i) { expected.ptr<float>()[offsetOf({2, 3}, i)] = at(input, {i[0], 0, i[1]}); });
    expectNear(model->run({input})[0], expected, 0);
}

// RESHAPE's shape input says what the output is; a declared output that disagrees, or a shape input
// that cannot hold the elements, is refused rather than run as either.
TEST(ReshapeTest, AShapeInputThatDisagreesWithTheDeclaredOutputIsRefused) {
    for (const char* name : {"reshape-shape-input-disagrees.tflite", "reshape-shape-input-wrong-total.tflite"}) {
        try {
            // Loading and allocation are both inside the try, so the refusal may come from either.
            // No input is ever supplied: the disagreement has to be found from the file alone.
            TfliteModel::fromBytes(reviewFile(name), "studio.tflite")->allocate_tensors();
            ADD_FAILURE() << name << " was accepted";
        } catch (const ml::ModelError& e) {
            // The expected text holds the name passed to fromBytes, the operator and its position,
            // so a user can tell which file and which operator to look at.
            EXPECT_NE(std::string(e.what()).find("studio.tflite: operator RESHAPE #0: the output is declared"),
                      std::string::npos) << e.what();
        }
    }
}

// An end far beyond the front of the axis is clamped so that a negative stride runs through index 0.
TEST(SliceTest, NegativeStrideReversesTheWholeAxis) {
    const cv::Mat input = randomTensor({1, 2, 5, 1}, 98);
    cv::Mat expected = tensorOf({1, 2, 5, 1}, std::vector<float>(10));
    forEachIndex({1, 2, 5, 1}, [&](const Shape& i) {
        // Steps of −1 from index 4 give 4, 3, 2, 1, 0. An end of 0 would stop before index 0, and
        // an end of −1 would mean index 4 and leave nothing, which is why the file uses −100.
        expected.ptr<float>()[offsetOf({1, 2, 5, 1}, i)] = at(input, {0, i[1], 4 - i[2], 0});
    });
    TinyTflite m;
    const int in = m.tensor("in", {1, 2, 5, 1});
    const int out = m.tensor("out", {1, 2, 5, 1});
    m.addOperator(op::StridedSlice,
                  {in, m.intConstant("begin", {4}, {0, 0, -1, 0}), m.intConstant("end", {4}, {1, 2, -100, 1}),
                   m.intConstant("strides", {4}, {1, 1, -1, 1})},
                  {out}, {options::StridedSlice, {}});
    m.setInputs({in});
    m.setOutputs({out});
    expectNear(runModel(m, {input})[0], expected, 0);
}

// Masked bounds take the whole axis whatever the stored index says; SLICE's size -1 runs to the end.
TEST(SliceTest, MasksAndSliceSizesSelectTheWorkedOutBlock) {
    const cv::Mat input = randomTensor({1, 4, 5, 3}, 92);
    cv::Mat expected = tensorOf({1, 2, 3, 2}, std::vector<float>(12));
    // The block is rows 1 and 2 of axis 1, 2 to 4 of axis 2 and 0 to 1 of axis 3. Both models
    // below have to produce it, so it is worked out once.
    forEachIndex({1, 2, 3, 2}, [&](const Shape& i) {
        expected.ptr<float>()[offsetOf({1, 2, 3, 2}, i)] = at(input, {0, 1 + i[1], 2 + i[2], i[3]});
    });
    TinyTflite masked;
    int in = masked.tensor("in", {1, 4, 5, 3});
    int out = masked.tensor("out", {1, 2, 3, 2});
    // begin mask on axis 0, end mask on axis 2.
    masked.addOperator(op::StridedSlice,
                       {in, masked.intConstant("begin", {4}, {7, 1, 2, 0}), masked.intConstant("end", {4}, {1, 3, -9, 2}),
                        masked.intConstant("strides", {4}, {1, 1, 1, 1})},
                       {out}, {options::StridedSlice, {{0, F::Int, 1}, {1, F::Int, 4}}});
    masked.setInputs({in});
    masked.setOutputs({out});
    expectNear(runModel(masked, {input})[0], expected, 0);

    TinyTflite sliced;
    in = sliced.tensor("in", {1, 4, 5, 3});
    out = sliced.tensor("out", {1, 2, 3, 2});
    // SLICE takes sizes where STRIDED_SLICE takes ends. From begin 2 on an axis of 5, the size −1
    // resolves to 3.
    sliced.addOperator(op::Slice, {in, sliced.intConstant("begin", {4}, {0, 1, 2, 0}), sliced.intConstant("size", {4}, {1, 2, -1, 2})},
                       {out});
    sliced.setInputs({in});
    sliced.setOutputs({out});
    expectNear(runModel(sliced, {input})[0], expected, 0);
}

// x[:, first:first + count] of a 1×6 input, from bounds the format resolves: an end far past the axis
// stops at its last element, and with the offset flag the end counts from the begin.
TEST(SliceTest, EndsPastTheAxisAndOffsetEndsSelectTheWorkedOutRange) {
    // first and count state the resolved range. An end of 100 stops at 6, giving elements 1 to 5.
    // With the offset flag, begin 2 and end 3 mean 2 up to 5, three elements; without it they
    // would give one.
    const struct {
        const char* name;
        std::vector<int> begin, end;
        bool offset;
        int first, count;
    } cases[] = {{"end_far_past_the_axis", {0, 1}, {1, 100}, false, 1, 5},
                 {"end_at_the_axis", {0, 2}, {1, 6}, false, 2, 4},
                 {"end_from_the_begin", {0, 2}, {1, 3}, true, 2, 3}};
    const cv::Mat input = randomTensor({1, 6}, 93);
    for (const auto& c : cases) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 6});
        const int out = m.tensor("out", {1, c.count});
        // Field 5 is the offset flag, which applies to both axes. Axis 0 has begin 0 and end 1, so
        // it reads the same either way.
        m.addOperator(op::StridedSlice,
                      {in, m.intConstant("begin", {2}, c.begin), m.intConstant("end", {2}, c.end),
                       m.intConstant("strides", {2}, {1, 1})},
                      {out}, {options::StridedSlice, {{5, F::Byte, c.offset ? 1.0 : 0.0}}});
        m.setInputs({in});
        m.setOutputs({out});
        cv::Mat expected = tensorOf({1, c.count}, std::vector<float>(c.count));
        for (int i = 0; i < c.count; ++i) expected.ptr<float>()[i] = at(input, {0, c.first + i});
        // Catching here names the failing case and lets the remaining ones run. An exception that
        // escaped would end the test at the first failure.
        try {
            expectNear(runModel(m, {input})[0], expected, 0);
        } catch (const ml::ModelError& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// SPLIT along the channels of a 4-D tensor and UNPACK of a 3-D one give each part in its output.
TEST(SliceTest, SplitAndUnpackHandOutTheParts) {
    const cv::Mat image = randomTensor({1, 2, 2, 6}, 93);
    TinyTflite split;
    int in = split.tensor("in", {1, 2, 2, 6});
    std::vector<int> parts;
    for (int k = 0; k < 3; ++k) parts.push_back(split.tensor("part" + std::to_string(k), {1, 2, 2, 2}));
    // SPLIT takes its axis as the first operand and the tensor as the second, unlike the operators
    // above. Field 0 is the number of parts.
    split.addOperator(op::Split, {split.intConstant("axis", {}, {3}), in}, parts, {options::Split, {{0, F::Int, 3}}});
    split.setInputs({in});
    split.setOutputs(parts);
    const auto pieces = runModel(split, {image});
    // The loops index three results, so a wrong number has to stop the test first.
    ASSERT_EQ(pieces.size(), 3u);
    for (int k = 0; k < 3; ++k)
        forEachIndex({1, 2, 2, 2}, [&](const Shape& i) {
            // Each part has two channels, so channel c of part k is channel 2k + c of the image;
            // part 2 holds channels 4 and 5.
            EXPECT_EQ(at(pieces[k], i), at(image, {0, i[1], i[2], 2 * k + i[3]}));
        });

    const cv::Mat stack = randomTensor({2, 3, 4}, 94);
    TinyTflite unpack;
    in = unpack.tensor("in", {2, 3, 4});
    parts.clear();
    for (int k = 0; k < 3; ++k) parts.push_back(unpack.tensor("row" + std::to_string(k), {2, 4}));
    // Field 0 is the number of outputs and field 1 the axis. Axis 1 disappears, so output k is the
    // {2, 4} slab stack[:, k, :], whose elements are not contiguous in the input.
    unpack.addOperator(op::Unpack, {in}, parts, {options::Unpack, {{0, F::Int, 3}, {1, F::Int, 1}}});
    unpack.setInputs({in});
    unpack.setOutputs(parts);
    const auto rows = runModel(unpack, {stack});
    ASSERT_EQ(rows.size(), 3u);
    for (int k = 0; k < 3; ++k)
        forEachIndex({2, 4}, [&](const Shape& i) { EXPECT_EQ(at(rows[k], i), at(stack, {i[0], k, i[1]})); });
}

TEST(SliceTest, PackStacksComputedTensorsAlongTheNewAxis) {
    const cv::Mat a = randomTensor({2, 3}, 95), b = randomTensor({2, 3}, 96);
    TinyTflite m;
    const int inA = m.tensor("a", {2, 3}), inB = m.tensor("b", {2, 3});
    const int out = m.tensor("out", {2, 2, 3});
    // These values are known just at run time, unlike the PACK in the flatten test. The new axis
    // goes to position 1, between the existing two, so the inputs have to be interleaved and not
    // simply joined end to end.
    m.addOperator(op::Pack, {inA, inB}, {out}, {options::Pack, {{0, F::Int, 2}, {1, F::Int, 1}}});
    m.setInputs({inA, inB});
    m.setOutputs({out});
    const cv::Mat result = runModel(m, {a, b})[0];
    ASSERT_EQ(shapeOf(result), (Shape{2, 2, 3}));
    forEachIndex({2, 2, 3}, [&](const Shape& i) {
        // The new axis selects the source tensor, and the two remaining coordinates address it.
        EXPECT_EQ(at(result, i), at(i[1] == 0 ? a : b, {i[0], i[2]}));
    });
}

TEST(SliceTest, GatherTakesTheIndexedEntriesOfAnAxis) {
    const cv::Mat input = randomTensor({1, 3, 4, 5}, 97);
    // The output shape is the input's with the gathered axis replaced by the shape of the indices.
    // For axis 1 and {2, 2} indices, {1, 3, 4, 5} becomes {1, 2, 2, 4, 5}, one rank higher.
    struct Case { int axis; Shape indexShape; std::vector<int> indices; Shape out; };
    for (const Case& c : {Case{3, {3}, {4, 0, 2}, {1, 3, 4, 3}}, Case{1, {2, 2}, {2, 0, 1, 2}, {1, 2, 2, 4, 5}}}) {
        TinyTflite m;
        const int in = m.tensor("in", {1, 3, 4, 5});
        const int out = m.tensor("out", c.out);
        m.addOperator(op::Gather, {in, m.intConstant("indices", c.indexShape, c.indices)}, {out},
                      {options::Gather, {{0, F::Int, double(c.axis)}}});
        m.setInputs({in});
        m.setOutputs({out});
        const cv::Mat result = runModel(m, {input})[0];
        SCOPED_TRACE(c.axis);
        ASSERT_EQ(shapeOf(result), c.out);
        forEachIndex(c.out, [&](const Shape& i) {
            Shape from = {0, 0, 0, 0};
            // On axis 3 the last coordinate goes through the index list, so output channels 0, 1,
            // 2 read channels 4, 0, 2. On axis 1 two coordinates address the 2×2 indices: (1, 0)
            // is entry 2, which holds 1.
            if (c.axis == 3) from = {0, i[1], i[2], c.indices[i[3]]};
            else from = {0, c.indices[i[1] * 2 + i[2]], i[3], i[4]};
            EXPECT_EQ(at(result, i), at(input, from));
        });
    }
}

// ---- batched matrix products -------------------------------------------------------------------

struct MatMulCase {
    // Shapes are those stored in the file, before an adjoint flag swaps the last two axes. out is
    // the product's shape after the swap.
    Shape a, b;
    bool adjointA, adjointB, bConstant;
    Shape out;
};

class BatchMatMulTest : public ::testing::TestWithParam<MatMulCase> {};

TEST_P(BatchMatMulTest, MatchesWorkedOutProduct) {
    const auto& c = GetParam();
    const cv::Mat a = randomTensor(c.a, 101), b = randomTensor(c.b, 102);
    cv::Mat expected = tensorOf(c.out, std::vector<float>(countOf(c.out)));
    // The summed dimension is a's last axis, or the one before it when a is transposed. For a =
    // {2, 4, 3} with the flag set it is 4.
    const int depth = c.adjointA ? c.a[c.a.size() - 2] : c.a.back();
    forEachIndex(c.out, [&](const Shape& i) {
        const int r = i[i.size() - 2], col = i.back();
        double sum = 0;
        for (int k = 0; k < depth; ++k) {
            // Each operand starts from as many trailing coordinates as it has axes, which drops
            // batch axes that a lower-rank b lacks. Leading axes of size 1 are then held at 0 so
            // that one matrix serves the whole batch. The last two entries are overwritten just
            // below.
            Shape ia(i.end() - c.a.size(), i.end()), ib(i.end() - c.b.size(), i.end());
            for (size_t d = 0; d + 2 < c.a.size(); ++d) if (c.a[d] == 1) ia[d] = 0;
            for (size_t d = 0; d + 2 < c.b.size(); ++d) if (c.b[d] == 1) ib[d] = 0;
            // A transposed operand has its last two coordinates swapped while the stored data
            // stays put. For a, row r and step k become (k, r); for b, step k and column col
            // become (col, k).
            ia[ia.size() - 2] = c.adjointA ? k : r;
            ia.back() = c.adjointA ? r : k;
            ib[ib.size() - 2] = c.adjointB ? col : k;
            ib.back() = c.adjointB ? k : col;
            sum += double(at(a, ia)) * at(b, ib);
        }
        expected.ptr<float>()[offsetOf(c.out, i)] = static_cast<float>(sum);
    });
    TinyTflite m;
    const int inA = m.tensor("a", c.a);
    const int inB = c.bConstant ? m.floatConstant("b", c.b, valuesOf(b)) : m.tensor("b", c.b);
    const int out = m.tensor("out", c.out);
    m.addOperator(op::BatchMatmul, {inA, inB}, {out},
                  {options::BatchMatMul, {{0, F::Byte, c.adjointA ? 1.0 : 0.0}, {1, F::Byte, c.adjointB ? 1.0 : 0.0}}});
    m.setInputs(c.bConstant ? std::vector<int>{inA} : std::vector<int>{inA, inB});
    m.setOutputs({out});
    expectNear(runModel(m, c.bConstant ? std::vector<cv::Mat>{a} : std::vector<cv::Mat>{a, b})[0], expected, 1e-5);
}

// The cases cover a constant b without a batch axis, both operands transposed, a plain 4-D
// product, and a b whose batch axis of 1 is repeated along the 2 of a.
INSTANTIATE_TEST_SUITE_P(Cases, BatchMatMulTest,
                         ::testing::Values(MatMulCase{{2, 3, 4}, {4, 5}, false, false, true, {2, 3, 5}},
                                           MatMulCase{{2, 4, 3}, {2, 5, 4}, true, true, false, {2, 3, 5}},
                                           MatMulCase{{1, 2, 3, 4}, {1, 2, 4, 3}, false, false, false, {1, 2, 3, 3}},
                                           MatMulCase{{1, 2, 3, 4}, {1, 1, 3, 4}, false, true, false, {1, 2, 3, 3}}));

// ---- shapes the operators cannot take ----------------------------------------------------------

struct RefusalCase {
    // build writes the faulty model into an empty TinyTflite. reason is a fragment of the expected
    // message, so a refusal for some other cause does not pass.
    const char* name;
    std::function<void(TinyTflite&)> build;
    const char* operatorName;
    const char* reason;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, IsAModelErrorNamingFileAndOperator) {
    const auto& c = GetParam();
    TinyTflite m;
    c.build(m);
    try {
        // Stops at allocation, without a run, so these faults have to be found from shapes and
        // constants. An exception of another type is not caught here and fails the test.
        TfliteModel::fromBytes(m.bytes(), "studio_eye.tflite")->allocate_tensors();
        FAIL() << "no error";
    } catch (const ml::ModelError& e) {
        const std::string message = e.what();
        // Three separate searches leave the wording between the parts free, while requiring that
        // file, operator and cause are all named.
        EXPECT_NE(message.find("studio_eye.tflite"), std::string::npos) << message;
        EXPECT_NE(message.find(c.operatorName), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// in → one operator → out, with the given shapes.
std::function<void(TinyTflite&)> single(int code, Shape in, Shape out, std::function<std::vector<int>(TinyTflite&, int)> inputs,
                                        Options options = {}) {
    // The returned function runs later, when the test starts, so it captures copies; references to
    // the parameters would dangle by then. inputs receives the model being built, because its
    // constants have to be added to that same model.
    return [=](TinyTflite& m) {
        const int i = m.tensor("in", in);
        const int o = m.tensor("out", out);
        m.addOperator(code, inputs(m, i), {o}, options);
        m.setInputs({i});
        m.setOutputs({o});
    };
}

// For operators whose sole operand is the model's input.
std::vector<int> alone(TinyTflite&, int in) { return {in}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"softmax_output", single(op::Softmax, {1, 4}, {1, 5}, alone), "SOFTMAX", "declared [1 5]"},
        RefusalCase{"div_broadcast",
                    single(op::Div, {1, 3}, {1, 3}, [](TinyTflite& m, int in) {
                        // Aligned from the right, 3 meets 4 and neither is 1, so there is no
                        // common shape.
                        return std::vector<int>{in, m.floatConstant("c", {4}, {1, 2, 3, 4})};
                    }),
                    "DIV", "do not broadcast"},
        RefusalCase{"matmul_depth",
                    single(op::BatchMatmul, {2, 3, 4}, {2, 3, 5}, [](TinyTflite& m, int in) {
                        // The input's last axis is 4 but the weights have 3 rows, so the summed
                        // dimensions differ.
                        return std::vector<int>{in, m.floatConstant("w", {3, 5}, std::vector<float>(15))};
                    }),
                    "BATCH_MATMUL", "do not multiply"},
        RefusalCase{"gather_index",
                    single(op::Gather, {1, 3}, {1, 1}, [](TinyTflite& m, int in) {
                        return std::vector<int>{in, m.intConstant("i", {1}, {7})};
                    }, {options::Gather, {{0, F::Int, 1}}}),
                    "GATHER", "index 7"},
        RefusalCase{"zero_stride",
                    single(op::StridedSlice, {1, 4}, {1, 2}, [](TinyTflite& m, int in) {
                        // With stride 0 on the second axis the walk from 0 to 4 would not advance,
                        // and counting its elements would divide by zero.
                        return std::vector<int>{in, m.intConstant("b", {2}, {0, 0}), m.intConstant("e", {2}, {1, 4}),
                                                m.intConstant("s", {2}, {1, 0})};
                    }),
                    "STRIDED_SLICE", "stride is 0"},
        RefusalCase{"split_uneven",
                    [](TinyTflite& m) {
                        // The parts of 2 and 3 add up to the axis of 5, but SPLIT makes equal
                        // parts and 5 is odd. The case builds its own model because single()
                        // declares just one output.
                        const int in = m.tensor("in", {1, 5});
                        const int a = m.tensor("a", {1, 2}), b = m.tensor("b", {1, 3});
                        m.addOperator(op::Split, {m.intConstant("axis", {}, {1}), in}, {a, b}, {options::Split, {{0, F::Int, 2}}});
                        m.setInputs({in});
                        m.setOutputs({a, b});
                    },
                    "SPLIT", "does not split into 2"},
        RefusalCase{"gather_index_beyond_32_bits",
                    single(op::Gather, {1, 3}, {1, 1}, [](TinyTflite& m, int in) {
                        // Cut to 32 bits, 2^32 + 1 becomes 1, a valid index on an axis of 3. The
                        // range must be checked before the value is narrowed, or the wrong entry
                        // would be taken silently.
                        return std::vector<int>{in, m.int64Constant("i", {1}, {(int64_t(1) << 32) + 1})};
                    }, {options::Gather, {{0, F::Int, 1}}}),
                    "GATHER", "holds 4294967297, outside the 32-bit range"},
        RefusalCase{"slice_begin_at_int_min",
                    single(op::Slice, {1, 4}, {1, 4}, [](TinyTflite& m, int in) {
                        // Adding the axis length 4 leaves the begin far below zero. Working out
                        // the open size as 4 − begin does not fit into an int, so the begin has to
                        // be rejected before that subtraction.
                        return std::vector<int>{in, m.intConstant("b", {2}, {0, std::numeric_limits<int>::min()}),
                                                m.intConstant("s", {2}, {1, -1})};
                    }),
                    "SLICE", "leaves the axis of 4"},
        RefusalCase{"gather_index_at_the_axis_size",
                    single(op::Gather, {1, 3}, {1, 1}, [](TinyTflite& m, int in) {
                        // The first index that does not exist on an axis of 3, which catches a
                        // check written with > in place of >=.
                        return std::vector<int>{in, m.intConstant("i", {1}, {3})};
                    }, {options::Gather, {{0, F::Int, 1}}}),
                    "GATHER", "index 3 lies outside"},
        RefusalCase{"shrink_index_at_the_axis_size",
                    single(op::StridedSlice, {1, 4}, {1}, [](TinyTflite& m, int in) {
                        // As the begin of a range, 4 on an axis of 4 would simply select nothing.
                        // A shrunk axis must deliver one element, so the index itself has to
                        // exist.
                        return std::vector<int>{in, m.intConstant("b", {2}, {0, 4}), m.intConstant("e", {2}, {1, 5}),
                                                m.intConstant("s", {2}, {1, 1})};
                    }, {options::StridedSlice, {{4, F::Int, 2}}}),
                    "STRIDED_SLICE", "index 4 lies outside"},
        RefusalCase{"strided_slice_of_nothing",
                    single(op::StridedSlice, {1, 4}, {1, 0}, [](TinyTflite& m, int in) {
                        // Going forward from 3 to 1 selects nothing. The output is declared with a
                        // 0 to match, so the refusal concerns the emptiness and not a shape
                        // mismatch.
                        return std::vector<int>{in, m.intConstant("b", {2}, {0, 3}), m.intConstant("e", {2}, {1, 1}),
                                                m.intConstant("s", {2}, {1, 1})};
                    }),
                    "STRIDED_SLICE", "the slice is empty"},
        RefusalCase{"slice_running_past_the_axis",
                    single(op::Slice, {1, 4}, {1, 3}, [](TinyTflite& m, int in) {
                        // Begin 2 plus size 3 reaches 5 on an axis of 4. SLICE does not shorten
                        // this, whereas STRIDED_SLICE stops a far end at the axis.
                        return std::vector<int>{in, m.intConstant("b", {2}, {0, 2}), m.intConstant("s", {2}, {1, 3})};
                    }),
                    "SLICE", "leaves the axis of 4"},
        RefusalCase{"reshape_two_open_axes",
                    single(op::Reshape, {1, 4}, {2, 2}, [](TinyTflite& m, int in) {
                        // Four elements fit 1×4, 2×2 and 4×1, so two open axes have no single
                        // answer. The declared {2, 2} is not used to settle it.
                        return std::vector<int>{in, m.intConstant("shape", {2}, {-1, -1})};
                    }),
                    "RESHAPE", "more than one axis open"},
        RefusalCase{"sum_axis",
                    single(op::Sum, {1, 3}, {1}, [](TinyTflite& m, int in) {
                        // A rank-2 input has axes 0 and 1, so 2 is the first one beyond the end.
                        return std::vector<int>{in, m.intConstant("axes", {1}, {2})};
                    }),
                    "SUM", "axis 2 lies outside"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kadrello::test
