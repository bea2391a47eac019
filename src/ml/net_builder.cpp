#include "ml/net_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "ml/file_order_layers.h"
#include "ml/model_error.h"
#include "ml/tensor_layout.h"

namespace kadrello::ml {
namespace {

using cv::dnn::DictValue;
using cv::dnn::LayerParams;

// Builtin operator codes of the format that the reader maps onto the net.
namespace code {
enum : int {
    Add = 0, AveragePool2d = 1, Concatenation = 2, Conv2d = 3, DepthwiseConv2d = 4, Dequantize = 6,
    FullyConnected = 9, Logistic = 14, MaxPool2d = 17, Mul = 18, Relu = 19, ReluN1To1 = 20, Relu6 = 21,
    Reshape = 22, ResizeBilinear = 23, Tanh = 28, Custom = 32, Pad = 34, Transpose = 39, Mean = 40,
    Sub = 41, Squeeze = 43, Prelu = 54, PadV2 = 60, TransposeConv = 67, ExpandDims = 70,
    LeakyRelu = 98, HardSwish = 117,
    Softmax = 25, Gather = 36, Div = 42, StridedSlice = 45, Exp = 47, Split = 49, LogSoftmax = 50,
    Maximum = 55, Minimum = 57, Neg = 59, Slice = 65, Sum = 74, Sqrt = 75, Rsqrt = 76, Shape = 77,
    ReduceProd = 81, ReduceMax = 82, Pack = 83, Unpack = 88, ReduceMin = 89, SquaredDifference = 99,
    BatchMatmul = 126,
};
}

// Field numbers inside the options tables used below.
namespace conv { constexpr int padding = 0, strideW = 1, strideH = 2, activation = 3, dilationW = 4, dilationH = 5; }
namespace depthwise { constexpr int padding = 0, strideW = 1, strideH = 2, activation = 4, dilationW = 5, dilationH = 6; }
namespace pool { constexpr int padding = 0, strideW = 1, strideH = 2, filterW = 3, filterH = 4, activation = 5; }
namespace transposeConv { constexpr int padding = 0, strideW = 1, strideH = 2, activation = 3; }
namespace resize { constexpr int alignCorners = 2, halfPixelCenters = 3; }
constexpr int kActivationField = 0;  // add, sub, mul, fully connected
constexpr int kConcatAxis = 0, kConcatActivation = 1;
constexpr int kKeepDims = 0;
constexpr int kLeakyAlpha = 0;
constexpr int kSoftmaxBeta = 0;
namespace stridedSlice { constexpr int beginMask = 0, endMask = 1, ellipsisMask = 2, newAxisMask = 3, shrinkAxisMask = 4, offset = 5; }
namespace pack { constexpr int count = 0, axis = 1; }  // UNPACK's options have the same layout
constexpr int kSplitCount = 0;
namespace gather { constexpr int axis = 0, batchDims = 1; }
namespace batchMatMul { constexpr int adjointX = 0, adjointY = 1; }

constexpr const char* kTransposeConvBias = "Convolution2DTransposeBias";
constexpr int64_t kMaxSide = int64_t(1) << 26;  // the reader's limit on a tensor's size

enum class Padding { Same, Valid };

// A small integer tensor worked out while building (a shape, a slice of one): the reader folds the
// shape arithmetic that converters emit around RESHAPE, since the input shapes are fixed.
struct IntTensor {
    std::vector<int> shape;
    std::vector<int> values;
};

struct Value {
    int layer = -1;
    int output = 0;
    bool valid() const { return layer >= 0; }
};

struct ConvGeometry {
    int kernelH = 1, kernelW = 1, strideH = 1, strideW = 1, dilationH = 1, dilationW = 1;
    Padding padding = Padding::Valid;
};

class NetBuilder {
public:
    NetBuilder(const TfliteGraph& graph, std::string fileName)
        : graph_(graph), file_(std::move(fileName)), values_(graph.tensors.size()),
          folded_(graph.tensors.size()), ints_(graph.tensors.size()) {}

    BuiltNet build() {
        registerFileOrderLayers();
        BuiltNet built;
        for (size_t i = 0; i < graph_.inputs.size(); ++i) {
            built.inputNames.push_back("input" + std::to_string(i));
            values_[graph_.inputs[i]] = {0, static_cast<int>(i)};
        }
        net_.setInputsNames(built.inputNames);
        for (opIndex_ = 0; opIndex_ < graph_.operators.size(); ++opIndex_) {
            op_ = &graph_.operators[opIndex_];
            addOperator();
        }
        op_ = nullptr;
        for (int t : graph_.outputs) {
            if (!values_[t].valid() || values_[t].layer == 0)
                fail("output \"" + graph_.tensors[t].name + "\" is not computed by any operator");
            built.outputLayers.push_back(layerNames_.at(values_[t].layer));
        }
        built.net = net_;
        return built;
    }

private:
    void addOperator() {
        switch (op_->builtinCode) {
            case code::Conv2d: return convolution();
            case code::DepthwiseConv2d: return depthwiseConvolution();
            case code::FullyConnected: return fullyConnected();
            case code::Add: case code::Sub: case code::Mul: return elementwise();
            case code::Concatenation: return concatenation();
            case code::Reshape: case code::Squeeze: case code::ExpandDims: return reshape();
            case code::AveragePool2d: case code::MaxPool2d: return pooling();
            case code::Pad: case code::PadV2: return pad();
            case code::ResizeBilinear: return resizeBilinear();
            case code::Logistic: return simpleActivation("Sigmoid");
            case code::Tanh: return simpleActivation("TanH");
            case code::HardSwish: return simpleActivation("HardSwish");
            case code::Relu: case code::Relu6: case code::ReluN1To1: case code::LeakyRelu: return relu();
            case code::Prelu: return prelu();
            case code::Mean: case code::Sum: case code::ReduceMax: case code::ReduceMin: case code::ReduceProd:
                return reduce();
            case code::Softmax: return softmax(false);
            case code::LogSoftmax: return softmax(true);
            case code::Shape: return shape();
            case code::StridedSlice: return stridedSlice();
            case code::Slice: return slice();
            case code::Pack: return pack();
            case code::Unpack: return unpack();
            case code::Split: return split();
            case code::Gather: return gatherOp();
            case code::Div: case code::Maximum: case code::Minimum: case code::SquaredDifference:
                return elementwise();
            case code::Rsqrt: return power(-0.5f, 1.0f);
            case code::Sqrt: return power(0.5f, 1.0f);
            case code::Neg: return power(1.0f, -1.0f);
            case code::Exp: return simpleActivation("Exp");
            case code::BatchMatmul: return batchMatMulOp();
            case code::Transpose: return transpose();
            case code::Dequantize: return dequantize();
            case code::TransposeConv: return transposeConvolution();
            case code::Custom: return customOperator();
            default: break;
        }
        throw ModelError(file_ + ": unsupported operator " + operatorName());
    }

    // ---- messages ----------------------------------------------------------------------------

    std::string operatorName() const {
        if (op_->builtinCode == code::Custom) return "\"" + op_->customCode + "\" (custom)";
        return builtinOperatorName(op_->builtinCode);
    }

    [[noreturn]] void fail(const std::string& why) const {
        const std::string where = op_ ? "operator " + operatorName() + " #" + std::to_string(opIndex_) + ": " : "";
        throw ModelError(file_ + ": " + where + why);
    }

    // ---- tensors -----------------------------------------------------------------------------

    int inputTensor(size_t slot) const {
        if (slot >= op_->inputs.size() || op_->inputs[slot] < 0)
            fail("input " + std::to_string(slot) + " is missing");
        return op_->inputs[slot];
    }
    bool hasInput(size_t slot) const { return slot < op_->inputs.size() && op_->inputs[slot] >= 0; }
    int outputTensor() const {
        if (op_->outputs.empty()) fail("the operator has no output");
        return op_->outputs[0];
    }
    // Every shape handed to OpenCV is checked first: OpenCV divides by channel counts and sizes without
    // looking, so a damaged file with an empty dimension would end the process.
    const std::vector<int>& shapeOf(int tensor) const {
        const auto& t = graph_.tensors[tensor];
        if (std::any_of(t.shape.begin(), t.shape.end(), [](int d) { return d < 1; }))
            fail("tensor \"" + t.name + "\" has an empty dimension " + shapeText(t.shape));
        return t.shape;
    }
    std::vector<int> inputShape(size_t slot) const { return shapeOf(inputTensor(slot)); }
    std::vector<int> outputShape() const { return shapeOf(outputTensor()); }

    bool isConstant(int tensor) const {
        return graph_.tensors[tensor].isConstant() || !folded_[tensor].empty() || ints_[tensor].has_value();
    }

    static cv::Mat flatRow(const cv::Mat& m) {
        return cv::Mat(1, static_cast<int>(m.total()), m.type(), const_cast<uchar*>(m.ptr())).clone();
    }

    static cv::Mat matOfShape(std::vector<int> shape, int type, const void* data) {
        if (shape.empty()) shape = {1};
        return cv::Mat(static_cast<int>(shape.size()), shape.data(), type, const_cast<void*>(data)).clone();
    }

    cv::Mat floatConstant(int tensor) const {
        if (!folded_[tensor].empty()) return folded_[tensor];
        const auto& t = graph_.tensors[tensor];
        if (!t.isConstant()) fail("tensor \"" + t.name + "\" must be a constant");
        shapeOf(tensor);
        switch (static_cast<TensorType>(t.type)) {
            case TensorType::Float32: return matOfShape(t.shape, CV_32F, t.data);
            case TensorType::Float16: {
                cv::Mat wide;
                matOfShape(t.shape, CV_16F, t.data).convertTo(wide, CV_32F);
                return wide;
            }
            default: fail("constant \"" + t.name + "\" is not stored as float32 or float16");
        }
    }

    std::vector<int> intConstant(int tensor) const {
        if (ints_[tensor]) return ints_[tensor]->values;
        const auto& t = graph_.tensors[tensor];
        if (!t.isConstant()) fail("tensor \"" + t.name + "\" must be a constant");
        std::vector<int> values;
        if (t.type == static_cast<int>(TensorType::Int32)) {
            values.resize(t.size / 4);
            std::memcpy(values.data(), t.data, t.size);
        } else if (t.type == static_cast<int>(TensorType::Int64)) {
            std::vector<int64_t> wide(t.size / 8);
            std::memcpy(wide.data(), t.data, t.size);
            values.assign(wide.begin(), wide.end());
        } else {
            fail("constant \"" + t.name + "\" is not stored as integers");
        }
        return values;
    }

    // A computed tensor, or a constant made available to the net as a Const layer.
    Value value(int tensor) {
        if (values_[tensor].valid()) return values_[tensor];
        if (!isConstant(tensor))
            fail("tensor \"" + graph_.tensors[tensor].name + "\" is used before it is computed");
        if (ints_[tensor])
            fail("tensor \"" + graph_.tensors[tensor].name + "\" holds integers worked out from shapes, not data");
        LayerParams params;
        params.blobs.push_back(toNetLayout(floatConstant(tensor)));
        values_[tensor] = addLayer("Const", params, {});
        return values_[tensor];
    }

    // ---- layers ------------------------------------------------------------------------------

    Value addLayer(const std::string& type, LayerParams& params, const std::vector<Value>& inputs) {
        params.name = "op" + std::to_string(opIndex_) + "_" + type + "_" + std::to_string(++layerCount_);
        params.type = type;
        const int id = net_.addLayer(params.name, type, params);
        layerNames_[id] = params.name;
        for (size_t i = 0; i < inputs.size(); ++i)
            net_.connect(inputs[i].layer, inputs[i].output, id, static_cast<int>(i));
        return {id, 0};
    }

    void setOutput(Value v) { values_[outputTensor()] = v; }
    void setOutputAt(size_t slot, Value v) { values_[op_->outputs[slot]] = v; }
    std::vector<int> outputShapeAt(size_t slot) const {
        if (slot >= op_->outputs.size() || op_->outputs[slot] < 0) fail("output " + std::to_string(slot) + " is missing");
        return shapeOf(op_->outputs[slot]);
    }
    void setInts(int tensor, IntTensor folded) {
        if (total(folded.shape) != static_cast<int64_t>(folded.values.size()))
            fail("the worked-out integers do not fill their shape");
        ints_[tensor] = std::move(folded);
    }
    bool isIntTensor(int tensor) const {
        if (ints_[tensor]) return true;
        const auto& t = graph_.tensors[tensor];
        return t.isConstant() && (t.type == static_cast<int>(TensorType::Int32) || t.type == static_cast<int>(TensorType::Int64));
    }

    // One of the layers that compute in the file's order (file_order_layers.h).
    Value fileOrderLayer(const char* type, LayerParams& params, const std::vector<int>& inputs,
                         const std::vector<int>& outShape) {
        std::vector<Value> values;
        std::vector<std::vector<int>> shapes;
        for (int t : inputs) {
            values.push_back(value(t));
            shapes.push_back(shapeOf(t));
        }
        setShapes(params, shapes, outShape);
        return addLayer(type, params, values);
    }

    static std::string shapeText(const std::vector<int>& shape) {
        std::string text = "[";
        for (size_t i = 0; i < shape.size(); ++i) text += (i ? " " : "") + std::to_string(shape[i]);
        return text + "]";
    }

    // The declared output must be what the operator makes of its declared inputs: then OpenCV, which
    // computes the shapes from the inputs alone, meets only the checked shapes of the file.
    void requireOutputShape(const std::vector<int>& made) const {
        if (outputShape() != made)
            fail("the output is declared " + shapeText(outputShape()) + " but the operator makes " + shapeText(made));
    }
    void requireOutputTotal(int64_t made) const {
        if (total(outputShape()) != made)
            fail("the output " + shapeText(outputShape()) + " does not hold the " + std::to_string(made) +
                 " values the operator makes");
    }

    // Rows or columns of a convolution or pooling output, as both the format and OpenCV count them.
    int convolvedSize(int in, int kernel, int stride, int dilation, Padding mode) const {
        const int64_t extent = int64_t(dilation) * (kernel - 1) + 1;
        const int64_t out = mode == Padding::Same ? (int64_t(in) + stride - 1) / stride
                                                  : (in >= extent ? (in - extent) / stride + 1 : 0);
        if (out < 1) fail("the kernel is larger than the input");
        return static_cast<int>(out);
    }
    std::vector<int> convolvedShape(const std::vector<int>& in, const ConvGeometry& g, int channels) const {
        return {in[0], convolvedSize(in[1], g.kernelH, g.strideH, g.dilationH, g.padding),
                convolvedSize(in[2], g.kernelW, g.strideW, g.dilationW, g.padding), channels};
    }

    template <typename T>
    T option(int field, T fallback) const {
        return op_->options ? op_->options->scalar<T>(field, fallback) : fallback;
    }

    Value activation(Value v, int fused) {
        LayerParams params;
        switch (fused) {
            case 0: return v;
            case 1: return addLayer("ReLU", params, {v});
            case 2: case 3:
                params.set("min_value", fused == 2 ? -1.0f : 0.0f);
                params.set("max_value", fused == 2 ? 1.0f : 6.0f);
                return addLayer("ReLU6", params, {v});
            case 4: return addLayer("TanH", params, {v});
            default: fail("unsupported fused activation " + std::to_string(fused));
        }
    }

    Padding padding(int field) const {
        const int value = option<int8_t>(field, 0);
        if (value == 0) return Padding::Same;
        if (value == 1) return Padding::Valid;
        fail("unknown padding " + std::to_string(value));
    }

    // Damaged options must not reach OpenCV's size arithmetic (a zero stride divides by zero there).
    void checkGeometry(const ConvGeometry& g) const {
        if (g.kernelH < 1 || g.kernelW < 1 || g.strideH < 1 || g.strideW < 1 || g.dilationH < 1 || g.dilationW < 1)
            fail("kernel sizes, strides and dilations must be at least 1");
    }

    void setGeometry(LayerParams& params, const ConvGeometry& g) const {
        checkGeometry(g);
        params.set("kernel_h", g.kernelH);
        params.set("kernel_w", g.kernelW);
        params.set("stride_h", g.strideH);
        params.set("stride_w", g.strideW);
        params.set("dilation_h", g.dilationH);
        params.set("dilation_w", g.dilationW);
        // OpenCV's SAME puts the smaller half of an odd padding before, as the format does.
        params.set("pad_mode", g.padding == Padding::Same ? "SAME" : "VALID");
    }

    cv::Mat biasOrZeros(size_t slot, int count) const {
        cv::Mat bias = hasInput(slot) ? flatRow(floatConstant(inputTensor(slot)))
                                      : cv::Mat::zeros(1, count, CV_32F);
        if (static_cast<int>(bias.total()) != count) fail("the bias does not match the output channels");
        return bias;
    }

    void requireRank(const std::vector<int>& shape, size_t rank, const char* what) const {
        if (shape.size() != rank)
            fail(std::string(what) + " must have " + std::to_string(rank) + " dimensions");
    }

    // ---- operators ---------------------------------------------------------------------------

    void convolution() {
        const auto in = inputShape(0);
        cv::Mat weights = floatConstant(inputTensor(1));  // O, KH, KW, I
        requireRank(in, 4, "the input");
        if (weights.dims != 4) fail("the weights must have 4 dimensions");
        const int outChannels = weights.size[0];
        const int perGroup = weights.size[3];
        if (perGroup <= 0 || in[3] % perGroup != 0) fail("the weights do not match the input channels");
        ConvGeometry g{weights.size[1], weights.size[2], option<int32_t>(conv::strideH, 1),
                       option<int32_t>(conv::strideW, 1), option<int32_t>(conv::dilationH, 1),
                       option<int32_t>(conv::dilationW, 1), padding(conv::padding)};
        LayerParams params;
        setGeometry(params, g);
        requireOutputShape(convolvedShape(in, g, outChannels));
        params.set("num_output", outChannels);
        params.set("group", in[3] / perGroup);
        params.set("bias_term", true);
        params.blobs = {permuted(weights, {0, 3, 1, 2}), biasOrZeros(2, outChannels)};
        const Value v = addLayer("Convolution", params, {value(inputTensor(0))});
        setOutput(activation(v, option<int8_t>(conv::activation, 0)));
    }

    void depthwiseConvolution() {
        const auto in = inputShape(0);
        cv::Mat weights = floatConstant(inputTensor(1));  // 1, KH, KW, C·M
        requireRank(in, 4, "the input");
        if (weights.dims != 4 || weights.size[0] != 1) fail("the weights must have the shape 1×KH×KW×C");
        const int outChannels = weights.size[3];
        if (in[3] <= 0 || outChannels % in[3] != 0) fail("the weights do not match the input channels");
        ConvGeometry g{weights.size[1], weights.size[2], option<int32_t>(depthwise::strideH, 1),
                       option<int32_t>(depthwise::strideW, 1), option<int32_t>(depthwise::dilationH, 1),
                       option<int32_t>(depthwise::dilationW, 1), padding(depthwise::padding)};
        LayerParams params;
        setGeometry(params, g);
        requireOutputShape(convolvedShape(in, g, outChannels));
        params.set("num_output", outChannels);
        params.set("group", in[3]);
        params.set("bias_term", true);
        params.blobs = {permuted(weights, {3, 0, 1, 2}), biasOrZeros(2, outChannels)};
        const Value v = addLayer("Convolution", params, {value(inputTensor(0))});
        setOutput(activation(v, option<int8_t>(depthwise::activation, 0)));
    }

    // Brings a tensor to the layout of the file so that flattening it gives the file's element order.
    Value inFileOrder(Value v, const std::vector<int>& shape) {
        if (shape.size() != 4 || (shape[1] == 1 && shape[2] == 1)) return v;
        LayerParams params;
        params.set("order", DictValue::arrayInt(std::vector<int>{0, 2, 3, 1}.data(), 4));
        return addLayer("Permute", params, {v});
    }

    // A reshape as the file means it: on the elements in the file's order.
    Value reshaped(Value v, const std::vector<int>& from, const std::vector<int>& to) {
        if (from == to) return v;
        v = inFileOrder(v, from);
        const bool channelsOnly = to.size() == 4 && to[1] == 1 && to[2] == 1;
        const auto dims = channelsOnly ? netShape(to) : to;
        LayerParams params;
        params.set("dim", DictValue::arrayInt(dims.data(), static_cast<int>(dims.size())));
        v = addLayer("Reshape", params, {v});
        if (to.size() != 4 || channelsOnly) return v;
        LayerParams toNet;
        toNet.set("order", DictValue::arrayInt(std::vector<int>{0, 3, 1, 2}.data(), 4));
        return addLayer("Permute", toNet, {v});
    }

    void fullyConnected() {
        const auto in = inputShape(0);
        const cv::Mat weights = floatConstant(inputTensor(1));  // units, depth
        if (weights.dims != 2) fail("the weights must have 2 dimensions");
        const int units = weights.size[0];
        const int depth = weights.size[1];
        if (in.empty() || in[0] <= 0) fail("the input has no batch dimension");
        size_t perBatch = 1;
        for (size_t i = 1; i < in.size(); ++i) perBatch *= in[i];
        if (static_cast<int>(perBatch) != depth) fail("only inputs flattened per batch item are supported");
        requireOutputTotal(int64_t(in[0]) * units);
        Value v = inFileOrder(value(inputTensor(0)), in);
        LayerParams params;
        params.set("num_output", units);
        params.set("bias_term", true);
        params.set("axis", 1);
        params.blobs = {weights, biasOrZeros(2, units)};
        v = addLayer("InnerProduct", params, {v});
        v = reshaped(v, {in[0], units}, outputShape());
        setOutput(activation(v, option<int8_t>(kActivationField, 0)));
    }

    static int64_t total(const std::vector<int>& shape) {
        int64_t n = 1;
        for (int d : shape) n *= d;
        return n;
    }

    // True when `small` broadcasts along the last axis of `big` only (a channel vector).
    static bool isChannelVector(const std::vector<int>& small, const std::vector<int>& big) {
        if (big.empty() || small.empty() || small.back() != big.back() || small.size() > big.size())
            return false;
        return total(small) == small.back();
    }

    static BinaryOp binaryOpOf(int kind) {
        switch (kind) {
            case code::Add: return BinaryOp::Add;
            case code::Sub: return BinaryOp::Sub;
            case code::Mul: return BinaryOp::Mul;
            case code::Div: return BinaryOp::Div;
            case code::Maximum: return BinaryOp::Max;
            case code::Minimum: return BinaryOp::Min;
            default: return BinaryOp::SquaredDifference;
        }
    }

    std::vector<int> broadcastOf(int a, int b) const {
        std::vector<int> shape;
        if (!broadcastShape(shapeOf(a), shapeOf(b), shape))
            fail("the operands " + shapeText(shapeOf(a)) + " and " + shapeText(shapeOf(b)) + " do not broadcast");
        return shape;
    }

    void elementwise() {
        const int a = inputTensor(0), b = inputTensor(1);
        const int kind = op_->builtinCode;
        if (isConstant(a) && isConstant(b)) fail("both operands are constants");
        const auto shape = broadcastOf(a, b);
        requireOutputShape(shape);
        Value v = nativeElementwise(a, b, kind, shape);
        if (!v.valid()) {
            LayerParams params;
            setBinary(params, binaryOpOf(kind));
            v = fileOrderLayer(file_layer::kBinary, params, {a, b}, shape);
        }
        const bool fusable = kind == code::Add || kind == code::Sub || kind == code::Mul || kind == code::Div;
        setOutput(fusable ? activation(v, option<int8_t>(kActivationField, 0)) : v);
    }

    // OpenCV's own layers where they fit (the same shapes, a scalar, a channel vector); an invalid
    // value where they do not.
    Value nativeElementwise(int a, int b, int kind, const std::vector<int>& shape) {
        if (kind != code::Add && kind != code::Sub && kind != code::Mul) return {};
        if (isConstant(a)) return shapeOf(b) == shape ? withConstant(b, a, kind, true) : Value{};
        if (isConstant(b)) return shapeOf(a) == shape ? withConstant(a, b, kind, false) : Value{};
        return betweenTensors(a, b, kind);
    }

    // x op c, or c op x when constantFirst (which matters for SUB only).
    Value withConstant(int x, int c, int kind, bool constantFirst) {
        const auto& shape = shapeOf(x);
        const cv::Mat k = floatConstant(c);
        const bool negateX = kind == code::Sub && constantFirst;
        const float sign = kind == code::Sub && !constantFirst ? -1.0f : 1.0f;
        LayerParams params;
        if (k.total() == 1) {
            const float c0 = k.ptr<float>()[0];
            params.set("power", 1.0f);
            params.set("scale", kind == code::Mul ? c0 : (negateX ? -1.0f : 1.0f));
            params.set("shift", kind == code::Mul ? 0.0f : sign * c0);
            return addLayer("Power", params, {value(x)});
        }
        if (isChannelVector(shapeOf(c), shape)) {
            const cv::Mat channel = flatRow(k);
            // The channel axis is the file's last one, wherever the net holds it.
            params.set("axis", netAxis(-1, static_cast<int>(shape.size())));
            if (kind == code::Mul) {
                params.set("bias_term", false);
                params.blobs = {channel.clone()};
            } else {
                params.set("bias_term", true);
                params.blobs = {cv::Mat(1, channel.cols, CV_32F, cv::Scalar(negateX ? -1.0f : 1.0f)),
                                cv::Mat(channel * sign)};
            }
            return addLayer("Scale", params, {value(x)});
        }
        if (shapeOf(c) == shape) return betweenTensors(x, c, kind, constantFirst);
        return {};
    }

    Value betweenTensors(int a, int b, int kind, bool swapped = false) {
        if (swapped) std::swap(a, b);
        const auto& sa = shapeOf(a);
        const auto& sb = shapeOf(b);
        LayerParams params;
        if (sa == sb) {
            params.set("operation", kind == code::Mul ? "prod" : "sum");
            if (kind == code::Sub) params.set("coeff", DictValue::arrayReal(std::vector<double>{1, -1}.data(), 2));
            return addLayer("Eltwise", params, {value(a), value(b)});
        }
        if (kind == code::Mul && (isChannelVector(sb, sa) || isChannelVector(sa, sb))) {
            const bool bSmall = isChannelVector(sb, sa);
            params.set("axis", netAxis(-1, static_cast<int>((bSmall ? sa : sb).size())));
            params.set("bias_term", false);
            return addLayer("Scale", params, {value(bSmall ? a : b), value(bSmall ? b : a)});
        }
        return {};
    }

    void concatenation() {
        if (std::all_of(op_->inputs.begin(), op_->inputs.end(), [&](int t) { return t >= 0 && isIntTensor(t); }))
            return concatenateInts();
        std::vector<Value> inputs;
        for (size_t i = 0; i < op_->inputs.size(); ++i) inputs.push_back(value(inputTensor(i)));
        const int rank = static_cast<int>(outputShape().size());
        const int axis = option<int32_t>(kConcatAxis, 0);
        if (axis < -rank || axis >= rank) fail("the axis lies outside the tensor");
        requireOutputShape(concatenatedShape(axis < 0 ? axis + rank : axis));
        LayerParams params;
        params.set("axis", netAxis(axis, rank));
        const Value v = addLayer("Concat", params, inputs);
        setOutput(activation(v, option<int8_t>(kConcatActivation, 0)));
    }

    std::vector<int> concatenatedShape(int axis) const {
        std::vector<int> made = inputShape(0);
        if (made.size() != outputShape().size()) fail("the inputs do not have the output's rank");
        made[axis] = 0;
        for (size_t i = 0; i < op_->inputs.size(); ++i) {
            auto in = inputShape(i);
            if (in.size() != made.size()) fail("the inputs do not have one rank");
            made[axis] += in[axis];
            in[axis] = made[axis];
            if (in != made) fail("the inputs differ outside the axis");
        }
        return made;
    }

    void reshape() {
        requireOutputTotal(total(inputShape(0)));
        if (isIntTensor(inputTensor(0)))
            return setInts(outputTensor(), {outputShape(), intConstant(inputTensor(0))});
        setOutput(reshaped(value(inputTensor(0)), inputShape(0), outputShape()));
    }

    void pooling() {
        requireRank(inputShape(0), 4, "the input");
        ConvGeometry g{option<int32_t>(pool::filterH, 1), option<int32_t>(pool::filterW, 1),
                       option<int32_t>(pool::strideH, 1), option<int32_t>(pool::strideW, 1), 1, 1,
                       padding(pool::padding)};
        checkGeometry(g);
        requireOutputShape(convolvedShape(inputShape(0), g, inputShape(0)[3]));
        LayerParams params;
        params.set("pool", op_->builtinCode == code::MaxPool2d ? "max" : "ave");
        params.set("kernel_h", g.kernelH);
        params.set("kernel_w", g.kernelW);
        params.set("stride_h", g.strideH);
        params.set("stride_w", g.strideW);
        params.set("pad_mode", g.padding == Padding::Same ? "SAME" : "VALID");
        // The format rounds output sizes down and averages over the cells inside the image only.
        params.set("ceil_mode", false);
        params.set("ave_pool_padded_area", false);
        const Value v = addLayer("Pooling", params, {value(inputTensor(0))});
        setOutput(activation(v, option<int8_t>(pool::activation, 0)));
    }

    void pad() {
        const auto in = inputShape(0);
        const auto pads = intConstant(inputTensor(1));  // rank × (before, after)
        if (pads.size() != 2 * in.size()) fail("the paddings do not match the input's rank");
        if (std::any_of(pads.begin(), pads.end(), [](int p) { return p < 0; })) fail("negative padding");
        std::vector<int> padded = in;
        for (size_t axis = 0; axis < in.size(); ++axis) {
            const int64_t size = int64_t(in[axis]) + pads[2 * axis] + pads[2 * axis + 1];
            padded[axis] = static_cast<int>(std::min<int64_t>(size, std::numeric_limits<int>::max()));
        }
        requireOutputShape(padded);
        std::vector<int> netPads(pads.size());
        const int rank = static_cast<int>(in.size());
        for (int axis = 0; axis < rank; ++axis) {
            netPads[2 * netAxis(axis, rank)] = pads[2 * axis];
            netPads[2 * netAxis(axis, rank) + 1] = pads[2 * axis + 1];
        }
        float fill = 0.0f;
        if (op_->builtinCode == code::PadV2 && hasInput(2)) fill = floatConstant(inputTensor(2)).at<float>(0);
        LayerParams params;
        params.set("paddings", DictValue::arrayInt(netPads.data(), static_cast<int>(netPads.size())));
        params.set("value", fill);
        setOutput(addLayer("Padding", params, {value(inputTensor(0))}));
    }

    void resizeBilinear() {
        requireRank(inputShape(0), 4, "the input");
        const auto size = intConstant(inputTensor(1));
        if (size.size() != 2 || size[0] < 1 || size[1] < 1) fail("the size must hold a height and a width");
        requireOutputShape({inputShape(0)[0], size[0], size[1], inputShape(0)[3]});
        LayerParams params;
        params.set("interpolation", "bilinear");
        params.set("height", size[0]);
        params.set("width", size[1]);
        // Flags are stored as a byte; any value but 0 sets them (a byte read as bool must be 0 or 1).
        params.set("align_corners", option<uint8_t>(resize::alignCorners, 0) != 0);
        params.set("half_pixel_centers", option<uint8_t>(resize::halfPixelCenters, 0) != 0);
        setOutput(addLayer("Resize", params, {value(inputTensor(0))}));
    }

    void simpleActivation(const char* type) {
        requireOutputShape(inputShape(0));
        LayerParams params;
        setOutput(addLayer(type, params, {value(inputTensor(0))}));
    }

    void relu() {
        requireOutputShape(inputShape(0));
        const Value in = value(inputTensor(0));
        LayerParams params;
        switch (op_->builtinCode) {
            case code::Relu: return setOutput(activation(in, 1));
            case code::Relu6: return setOutput(activation(in, 3));
            case code::ReluN1To1: return setOutput(activation(in, 2));
            default:
                params.set("negative_slope", option<float>(kLeakyAlpha, 0.0f));
                return setOutput(addLayer("ReLU", params, {in}));
        }
    }

    void prelu() {
        const auto in = inputShape(0);
        const cv::Mat alpha = floatConstant(inputTensor(1));
        const std::vector<int> alphaShape(alpha.size.p, alpha.size.p + alpha.dims);
        if (!isChannelVector(alphaShape, in)) fail("only one slope per channel is supported");
        requireOutputShape(in);
        LayerParams params;
        params.blobs = {flatRow(alpha)};
        setOutput(addLayer("PReLU", params, {value(inputTensor(0))}));
    }


    // ---- reductions --------------------------------------------------------------------------

    // The axes of the constant second input, each once, counted from the front.
    std::vector<int> reducedAxes(int rank) const {
        std::set<int> axes;
        for (int a : intConstant(inputTensor(1))) {
            if (a < -rank || a >= rank) fail("the axis " + std::to_string(a) + " lies outside the tensor");
            axes.insert(a < 0 ? a + rank : a);
        }
        return {axes.begin(), axes.end()};
    }

    void reduce() {
        const auto in = inputShape(0);
        const auto axes = reducedAxes(static_cast<int>(in.size()));
        std::vector<int> made;
        for (int i = 0; i < static_cast<int>(in.size()); ++i) {
            const bool reduced = std::binary_search(axes.begin(), axes.end(), i);
            if (!reduced) made.push_back(in[i]);
            else if (option<uint8_t>(kKeepDims, 0) != 0) made.push_back(1);
        }
        requireOutputShape(made);
        const int kind = op_->builtinCode;
        if (kind == code::Mean && in.size() == 4 && axes == std::vector<int>{1, 2}) {
            // Global average pooling is OpenCV's own and much faster.
            LayerParams params;
            params.set("pool", "ave");
            params.set("global_pooling", true);
            Value v = addLayer("Pooling", params, {value(inputTensor(0))});
            return setOutput(reshaped(v, {in[0], 1, 1, in[3]}, made));
        }
        const ReduceOp op = kind == code::Mean ? ReduceOp::Mean : kind == code::Sum ? ReduceOp::Sum
                            : kind == code::ReduceMax ? ReduceOp::Max : kind == code::ReduceMin ? ReduceOp::Min
                                                                                                : ReduceOp::Prod;
        LayerParams params;
        setReduce(params, op, axes);
        setOutput(fileOrderLayer(file_layer::kReduce, params, {inputTensor(0)}, made));
    }

    // ---- element-wise functions --------------------------------------------------------------

    // (scale · x) ^ exponent, OpenCV's Power layer.
    void power(float exponent, float scale) {
        requireOutputShape(inputShape(0));
        LayerParams params;
        params.set("power", exponent);
        params.set("scale", scale);
        params.set("shift", 0.0f);
        setOutput(addLayer("Power", params, {value(inputTensor(0))}));
    }

    void softmax(bool logarithm) {
        const auto in = inputShape(0);
        requireOutputShape(in);
        Value v = value(inputTensor(0));
        // The format's default for beta is 0, as for every float option it leaves out.
        const float beta = logarithm ? 1.0f : option<float>(kSoftmaxBeta, 0.0f);
        if (beta != 1.0f) {
            LayerParams scale;
            scale.set("power", 1.0f);
            scale.set("scale", beta);
            v = addLayer("Power", scale, {v});
        }
        LayerParams params;
        params.set("axis", netAxis(-1, static_cast<int>(in.size())));
        params.set("log_softmax", logarithm);
        setOutput(addLayer("Softmax", params, {v}));
    }

    void batchMatMulOp() {
        const int a = inputTensor(0), b = inputTensor(1);
        const auto sa = shapeOf(a), sb = shapeOf(b);
        if (sa.size() < 2 || sb.size() < 2) fail("both operands must have at least 2 dimensions");
        const bool adjointA = option<uint8_t>(batchMatMul::adjointX, 0) != 0;
        const bool adjointB = option<uint8_t>(batchMatMul::adjointY, 0) != 0;
        const int rows = adjointA ? sa.back() : sa[sa.size() - 2];
        const int depthA = adjointA ? sa[sa.size() - 2] : sa.back();
        const int depthB = adjointB ? sb.back() : sb[sb.size() - 2];
        const int cols = adjointB ? sb[sb.size() - 2] : sb.back();
        if (depthA != depthB) fail("the operands " + shapeText(sa) + " and " + shapeText(sb) + " do not multiply");
        std::vector<int> made;
        if (!broadcastShape({sa.begin(), sa.end() - 2}, {sb.begin(), sb.end() - 2}, made))
            fail("the batch dimensions of " + shapeText(sa) + " and " + shapeText(sb) + " do not broadcast");
        made.push_back(rows);
        made.push_back(cols);
        requireOutputShape(made);
        LayerParams params;
        setBatchMatMul(params, adjointA, adjointB);
        setOutput(fileOrderLayer(file_layer::kBatchMatMul, params, {a, b}, made));
    }

    // ---- shapes, slices and stacks -----------------------------------------------------------

    void shape() {
        const auto in = inputShape(0);
        requireOutputShape({static_cast<int>(in.size())});
        setInts(outputTensor(), {{static_cast<int>(in.size())}, in});
    }

    struct SliceAxis {
        int begin = 0, step = 1, count = 0;
        bool dropped = false;  // shrunk away from the output
    };

    // One axis of a strided slice, resolved as the format does: negative indices count from the
    // end, masked bounds take the whole axis, and bounds are clamped to it.
    SliceAxis resolveSliceAxis(int dim, int begin, int end, int step, bool wholeBegin, bool wholeEnd,
                               bool shrink, bool offset) const {
        if (step == 0) fail("a stride is 0");
        SliceAxis axis{0, step, 0, shrink};
        if (shrink) {
            const int index = begin < 0 ? begin + dim : begin;
            if (index < 0 || index >= dim) fail("the index " + std::to_string(begin) + " lies outside the axis");
            axis.begin = index;
            axis.step = 1;
            axis.count = 1;
            return axis;
        }
        const auto clampIndex = [&](int64_t i) {
            if (i < 0) i += dim;
            return step > 0 ? std::clamp<int64_t>(i, 0, dim) : std::clamp<int64_t>(i, -1, dim - 1);
        };
        const int64_t first = wholeBegin ? (step > 0 ? 0 : dim - 1) : clampIndex(begin);
        const int64_t last = wholeEnd ? (step > 0 ? dim : -1) : clampIndex(offset ? int64_t(begin) + end : end);
        const int64_t span = step > 0 ? last - first : first - last;
        const int64_t magnitude = step > 0 ? step : -int64_t(step);
        axis.begin = static_cast<int>(first);
        axis.count = static_cast<int>(span <= 0 ? 0 : (span + magnitude - 1) / magnitude);
        if (axis.count == 0) fail("the slice is empty");
        return axis;
    }

    void stridedSlice() {
        const auto in = inputShape(0);
        const auto begin = intConstant(inputTensor(1));
        const auto end = intConstant(inputTensor(2));
        const auto steps = hasInput(3) ? intConstant(inputTensor(3)) : std::vector<int>(in.size(), 1);
        const size_t rank = in.size();
        if (begin.size() != rank || end.size() != rank || steps.size() != rank)
            fail("begin, end and strides must have one value per axis");
        if (option<int32_t>(stridedSlice::ellipsisMask, 0) != 0 || option<int32_t>(stridedSlice::newAxisMask, 0) != 0)
            fail("ellipsis and new-axis masks are not supported");
        const auto bit = [&](int field, size_t i) { return ((option<int32_t>(field, 0) >> i) & 1) != 0; };
        std::vector<SliceAxis> axes;
        for (size_t i = 0; i < rank; ++i)
            axes.push_back(resolveSliceAxis(in[i], begin[i], end[i], steps[i], bit(stridedSlice::beginMask, i),
                                            bit(stridedSlice::endMask, i), bit(stridedSlice::shrinkAxisMask, i),
                                            option<uint8_t>(stridedSlice::offset, 0) != 0));
        sliceInto(outputTensor(), axes);
    }

    void slice() {
        const auto in = inputShape(0);
        const auto begin = intConstant(inputTensor(1));
        const auto size = intConstant(inputTensor(2));
        if (begin.size() != in.size() || size.size() != in.size())
            fail("begin and size must have one value per axis");
        std::vector<SliceAxis> axes;
        for (size_t i = 0; i < in.size(); ++i) {
            const int count = size[i] == -1 ? in[i] - begin[i] : size[i];
            if (begin[i] < 0 || count < 1 || int64_t(begin[i]) + count > in[i])
                fail("the slice leaves the axis of " + std::to_string(in[i]));
            axes.push_back({begin[i], 1, count, false});
        }
        sliceInto(outputTensor(), axes);
    }

    // Takes `axes` from the operator's first input into `target`, checking its declared shape.
    void sliceInto(int target, const std::vector<SliceAxis>& axes) {
        const int source = inputTensor(0);
        std::vector<int> begin, step, count, made;
        for (const auto& a : axes) {
            begin.push_back(a.begin);
            step.push_back(a.step);
            count.push_back(a.count);
            if (!a.dropped) made.push_back(a.count);
        }
        if (shapeOf(target) != made)
            fail("the output is declared " + shapeText(shapeOf(target)) + " but the operator makes " + shapeText(made));
        if (isIntTensor(source)) return setInts(target, {made, slicedInts(intConstant(source), shapeOf(source), axes)});
        LayerParams params;
        setStridedSlice(params, begin, step, count);
        values_[target] = fileOrderLayer(file_layer::kStridedSlice, params, {source}, made);
    }

    static std::vector<int> slicedInts(const std::vector<int>& values, const std::vector<int>& shape,
                                       const std::vector<SliceAxis>& axes) {
        std::vector<int64_t> strides(shape.size(), 1);
        for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i) strides[i] = strides[i + 1] * shape[i + 1];
        std::vector<int> out;
        std::vector<int> index(axes.size(), 0);
        for (;;) {
            int64_t from = 0;
            for (size_t i = 0; i < axes.size(); ++i) from += (axes[i].begin + int64_t(index[i]) * axes[i].step) * strides[i];
            out.push_back(values[from]);
            int i = static_cast<int>(axes.size()) - 1;
            for (; i >= 0 && ++index[i] == axes[i].count; --i) index[i] = 0;
            if (i < 0) return out;
        }
    }

    // The inputs of PACK, UNPACK's outputs: one shape, stacked along a new axis.
    int stackAxis(int field, int rankWithAxis) const {
        const int axis = option<int32_t>(field, 0);
        if (axis < -rankWithAxis || axis >= rankWithAxis) fail("the axis lies outside the tensor");
        return axis < 0 ? axis + rankWithAxis : axis;
    }

    void pack() {
        const auto first = inputShape(0);
        const int count = static_cast<int>(op_->inputs.size());
        const int axis = stackAxis(pack::axis, static_cast<int>(first.size()) + 1);
        for (int i = 0; i < count; ++i)
            if (inputShape(i) != first) fail("the inputs do not have one shape");
        std::vector<int> made = first;
        made.insert(made.begin() + axis, count);
        requireOutputShape(made);
        std::vector<int> single = first;
        single.insert(single.begin() + axis, 1);
        if (std::all_of(op_->inputs.begin(), op_->inputs.end(), [&](int t) { return isIntTensor(t); }))
            return setInts(outputTensor(), {made, stackedInts(axis, first)});
        std::vector<Value> parts;
        for (int i = 0; i < count; ++i) parts.push_back(reshaped(value(inputTensor(i)), first, single));
        LayerParams params;
        params.set("axis", netAxis(axis, static_cast<int>(made.size())));
        setOutput(addLayer("Concat", params, parts));
    }

    std::vector<int> stackedInts(int axis, const std::vector<int>& shape) const {
        const int64_t outer = total({shape.begin(), shape.begin() + axis});
        const int64_t inner = total({shape.begin() + axis, shape.end()});
        std::vector<std::vector<int>> parts;
        for (size_t i = 0; i < op_->inputs.size(); ++i) parts.push_back(intConstant(inputTensor(i)));
        std::vector<int> out;
        for (int64_t o = 0; o < outer; ++o)
            for (const auto& part : parts) out.insert(out.end(), part.begin() + o * inner, part.begin() + (o + 1) * inner);
        return out;
    }

    void concatenateInts() {
        const int rank = static_cast<int>(outputShape().size());
        const int axis = stackAxis(kConcatAxis, rank);
        requireOutputShape(concatenatedShape(axis));
        const auto made = outputShape();
        const int64_t outer = total({made.begin(), made.begin() + axis});
        std::vector<int> out;
        for (int64_t o = 0; o < outer; ++o)
            for (size_t i = 0; i < op_->inputs.size(); ++i) {
                const auto part = intConstant(inputTensor(i));
                const auto shape = inputShape(i);
                const int64_t inner = total({shape.begin() + axis, shape.end()});
                out.insert(out.end(), part.begin() + o * inner, part.begin() + (o + 1) * inner);
            }
        setInts(outputTensor(), {made, out});
    }

    // Cuts `parts` equal pieces along `axis` of the first input into the operator's outputs; with
    // `dropAxis` each piece loses the axis (UNPACK), else keeps it (SPLIT).
    void cutIntoOutputs(int source, int axis, int parts, bool dropAxis) {
        const auto in = shapeOf(source);
        if (parts < 1 || in[axis] % parts != 0)
            fail("the axis of " + std::to_string(in[axis]) + " does not split into " + std::to_string(parts) + " parts");
        if (static_cast<int>(op_->outputs.size()) != parts) fail("the operator has not one output per part");
        const int piece = in[axis] / parts;
        for (int k = 0; k < parts; ++k) {
            std::vector<int> begin(in.size(), 0), step(in.size(), 1), count = in;
            begin[axis] = k * piece;
            count[axis] = piece;
            std::vector<int> made = count;
            if (dropAxis) made.erase(made.begin() + axis);
            if (outputShapeAt(k) != made)
                fail("output " + std::to_string(k) + " is declared " + shapeText(outputShapeAt(k)) +
                     " but the operator makes " + shapeText(made));
            LayerParams params;
            setStridedSlice(params, begin, step, count);
            setOutputAt(k, fileOrderLayer(file_layer::kStridedSlice, params, {source}, made));
        }
    }

    void unpack() {
        const auto in = inputShape(0);
        const int axis = stackAxis(pack::axis, static_cast<int>(in.size()));
        const int parts = option<int32_t>(pack::count, 0);
        if (parts != in[axis]) fail("the count does not match the axis of " + std::to_string(in[axis]));
        cutIntoOutputs(inputTensor(0), axis, parts, true);
    }

    void split() {
        const auto axisValue = intConstant(inputTensor(0));
        const auto in = inputShape(1);
        const int rank = static_cast<int>(in.size());
        if (axisValue.size() != 1 || axisValue[0] < -rank || axisValue[0] >= rank) fail("the axis lies outside the tensor");
        cutIntoOutputs(inputTensor(1), axisValue[0] < 0 ? axisValue[0] + rank : axisValue[0],
                       option<int32_t>(kSplitCount, 0), false);
    }

    void gatherOp() {
        const auto in = inputShape(0);
        const int rank = static_cast<int>(in.size());
        const int indexTensor = inputTensor(1);
        if (!isIntTensor(indexTensor)) fail("only constant indices are supported");
        if (option<int32_t>(gather::batchDims, 0) != 0) fail("batch dimensions are not supported");
        const int axis = stackAxis(gather::axis, rank);
        const auto indices = intConstant(indexTensor);
        for (int i : indices)
            if (i < 0 || i >= in[axis]) fail("the index " + std::to_string(i) + " lies outside the axis");
        const auto indexShape = graph_.tensors[indexTensor].shape;
        std::vector<int> made(in.begin(), in.begin() + axis);
        made.insert(made.end(), indexShape.begin(), indexShape.end());
        made.insert(made.end(), in.begin() + axis + 1, in.end());
        requireOutputShape(made);
        if (isIntTensor(inputTensor(0))) {
            const auto values = intConstant(inputTensor(0));
            const int64_t outer = total({in.begin(), in.begin() + axis});
            const int64_t inner = total({in.begin() + axis + 1, in.end()});
            std::vector<int> out;
            for (int64_t o = 0; o < outer; ++o)
                for (int i : indices)
                    out.insert(out.end(), values.begin() + (o * in[axis] + i) * inner,
                               values.begin() + (o * in[axis] + i + 1) * inner);
            return setInts(outputTensor(), {made, out});
        }
        LayerParams params;
        setGather(params, axis, indices);
        setOutput(fileOrderLayer(file_layer::kGather, params, {inputTensor(0)}, made));
    }

    void transpose() {
        const auto in = inputShape(0);
        const auto perm = intConstant(inputTensor(1));
        if (perm.size() != in.size()) fail("the permutation does not match the input's rank");
        std::vector<int> sorted(perm);
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i)
            if (sorted[i] != static_cast<int>(i)) fail("the permutation is not one");
        std::vector<int> permutedShape(in.size());
        for (size_t i = 0; i < in.size(); ++i) permutedShape[i] = in[perm[i]];
        requireOutputShape(permutedShape);
        std::vector<int> order(perm.begin(), perm.end());
        if (in.size() == 4) {
            // Net axis j holds file axis P[j]; its source is file axis perm[P[j]], held at net axis
            // netAxis(perm[P[j]]).
            const int fileAxisOfNet[4] = {0, 3, 1, 2};
            for (int j = 0; j < 4; ++j) order[j] = netAxis(perm[fileAxisOfNet[j]], 4);
        }
        LayerParams params;
        params.set("order", DictValue::arrayInt(order.data(), static_cast<int>(order.size())));
        setOutput(addLayer("Permute", params, {value(inputTensor(0))}));
    }

    // Float16 weights reach the graph through DEQUANTIZE; they are widened once, here.
    void dequantize() {
        const int source = inputTensor(0);
        if (!graph_.tensors[source].isConstant() ||
            graph_.tensors[source].type != static_cast<int>(TensorType::Float16))
            fail("only float16 constants can be dequantized");
        requireOutputShape(shapeOf(source));
        folded_[outputTensor()] = floatConstant(source);
    }

    // Transposed convolution: OpenCV's deconvolution takes symmetric padding only, so an odd total
    // padding is padded by its smaller half on both sides and the extra last row and column are cut.
    Value deconvolution(Value in, const std::vector<int>& inShape, const cv::Mat& weights, const cv::Mat& bias,
                        int strideH, int strideW, int outH, int outW) {
        const int outChannels = weights.size[0], kernelH = weights.size[1], kernelW = weights.size[2];
        if (weights.size[3] != inShape[3]) fail("the weights do not match the input channels");
        checkGeometry({kernelH, kernelW, strideH, strideW, 1, 1, Padding::Valid});
        requireOutputShape({inShape[0], outH, outW, outChannels});
        const int64_t totalH = (int64_t(inShape[1]) - 1) * strideH + kernelH - outH;
        const int64_t totalW = (int64_t(inShape[2]) - 1) * strideW + kernelW - outW;
        if (totalH < 0 || totalW < 0) fail("the output is larger than the kernel can reach");
        LayerParams params;
        params.set("kernel_h", kernelH);
        params.set("kernel_w", kernelW);
        params.set("stride_h", strideH);
        params.set("stride_w", strideW);
        params.set("pad_h", static_cast<int>(totalH / 2));
        params.set("pad_w", static_cast<int>(totalW / 2));
        params.set("num_output", outChannels);
        params.set("bias_term", true);
        params.blobs = {permuted(weights, {3, 0, 1, 2}), bias};
        Value v = addLayer("Deconvolution", params, {in});
        if (totalH % 2 == 0 && totalW % 2 == 0) return v;
        LayerParams crop;
        const std::vector<int> begin = {0, 0, 0, 0}, size = {-1, -1, outH, outW};
        crop.set("begin", DictValue::arrayInt(begin.data(), 4));
        crop.set("size", DictValue::arrayInt(size.data(), 4));
        return addLayer("Slice", crop, {v});
    }

    void transposeConvolution() {
        const auto in = inputShape(2);
        const auto out = outputShape();
        requireRank(in, 4, "the input");
        requireRank(out, 4, "the output");
        const cv::Mat weights = floatConstant(inputTensor(1));
        if (weights.dims != 4) fail("the weights must have 4 dimensions");
        const int strideH = option<int32_t>(transposeConv::strideH, 1);
        const int strideW = option<int32_t>(transposeConv::strideW, 1);
        if (padding(transposeConv::padding) == Padding::Valid &&
            (out[1] != (int64_t(in[1]) - 1) * strideH + weights.size[1] ||
             out[2] != (int64_t(in[2]) - 1) * strideW + weights.size[2]))
            fail("the output shape does not match VALID padding");
        const Value v = deconvolution(value(inputTensor(2)), in, weights, biasOrZeros(3, weights.size[0]),
                                      strideH, strideW, out[1], out[2]);
        setOutput(activation(v, option<int8_t>(transposeConv::activation, 0)));
    }

    void customOperator() {
        if (op_->customCode != kTransposeConvBias)
            throw ModelError(file_ + ": unsupported operator " + operatorName());
        // Its options are three raw int32 values: padding (1 SAME, 2 VALID), stride across, stride down.
        if (op_->customOptions.size() < 12) fail("the options are shorter than 12 bytes");
        int32_t raw[3];
        std::memcpy(raw, op_->customOptions.data(), sizeof raw);
        const auto in = inputShape(0);
        requireRank(in, 4, "the input");
        const cv::Mat weights = floatConstant(inputTensor(1));
        if (weights.dims != 4) fail("the weights must have 4 dimensions");
        const int strideW = raw[1], strideH = raw[2];
        if (strideW <= 0 || strideH <= 0 || (raw[0] != 1 && raw[0] != 2)) fail("unreadable options");
        const bool same = raw[0] == 1;
        const int64_t outH = same ? int64_t(in[1]) * strideH : (int64_t(in[1]) - 1) * strideH + weights.size[1];
        const int64_t outW = same ? int64_t(in[2]) * strideW : (int64_t(in[2]) - 1) * strideW + weights.size[2];
        if (outH > kMaxSide || outW > kMaxSide) fail("the output is implausibly large");
        setOutput(deconvolution(value(inputTensor(0)), in, weights, biasOrZeros(2, weights.size[0]),
                                strideH, strideW, static_cast<int>(outH), static_cast<int>(outW)));
    }

    const TfliteGraph& graph_;
    std::string file_;
    cv::dnn::Net net_;
    std::vector<Value> values_;
    std::vector<cv::Mat> folded_;
    std::vector<std::optional<IntTensor>> ints_;
    std::map<int, std::string> layerNames_;
    const TfliteOperator* op_ = nullptr;
    size_t opIndex_ = 0;
    int layerCount_ = 0;
};

}  // namespace

BuiltNet buildNet(const TfliteGraph& graph, const std::string& fileName) {
    return NetBuilder(graph, fileName).build();
}

}  // namespace kadrello::ml
