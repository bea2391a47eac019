/*
 * Turns two-operand arithmetic and activation operators into layers. elementwise() works out the
 * broadcast shape, checks it against the declared output and tries nativeElementwise(), which
 * picks OpenCV's Power, Scale or Eltwise layer by the operands' shapes. An invalid Value from that
 * path means no such layer fits, and a binary layer working in the file's axis order takes over.
 * The activation methods instead require the output to have the input's shape.
 */
#include "ml/net_building.h"

#include <algorithm>

#include "ml/model_error.h"
#include "ml/tensor_layout.h"

namespace kadrello::ml::net_building {

// Field numbers inside the options tables read here.
constexpr int kLeakyAlpha = 0;

// True when `small` broadcasts along the last axis of `big` only (a channel vector).
bool NetBuilder::isChannelVector(const std::vector<int>& small, const std::vector<int>& big) {
    if (big.empty() || small.empty() || small.back() != big.back() || small.size() > big.size())
        return false;
    // With the last dimensions equal, the count matches only if the others are all 1: 1×1×32
    // passes against 8×8×32, while 8×1×32 has 256 elements and does not.
    return elementCount(small) == small.back();
}

BinaryOp NetBuilder::binaryOpOf(int kind) {
    switch (kind) {
        case code::Add: return BinaryOp::Add;
        case code::Sub: return BinaryOp::Sub;
        case code::Mul: return BinaryOp::Mul;
        case code::Div: return BinaryOp::Div;
        case code::Maximum: return BinaryOp::Max;
        case code::Minimum: return BinaryOp::Min;
        // Codes not listed above end up here, so a new operator needs its own case.
        default: return BinaryOp::SquaredDifference;
    }
}

std::vector<int> NetBuilder::broadcastOf(int a, int b) const {
    std::vector<int> shape;
    if (!broadcastShape(shapeOf(a), shapeOf(b), shape))
        fail("the operands " + shapeText(shapeOf(a)) + " and " + shapeText(shapeOf(b)) + " do not broadcast");
    return shape;
}

void NetBuilder::elementwise() {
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
    // Only these four carry a fused activation, so the options are not read for the others.
    const bool fusable = kind == code::Add || kind == code::Sub || kind == code::Mul || kind == code::Div;
    setOutput(fusable ? activation(v, option<int8_t>(kActivationField, 0)) : v);
}

// OpenCV's own layers where they fit (the same shapes, a scalar, a channel vector); an invalid
// value where they do not.
Value NetBuilder::nativeElementwise(int a, int b, int kind, const std::vector<int>& shape) {
    if (kind != code::Add && kind != code::Sub && kind != code::Mul) return {};
    // The layers for constants keep the shape of x, so x must already have the result's shape. A
    // constant that would enlarge x goes to the general layer.
    if (isConstant(a)) return shapeOf(b) == shape ? withConstant(b, a, kind, true) : Value{};
    if (isConstant(b)) return shapeOf(a) == shape ? withConstant(a, b, kind, false) : Value{};
    return betweenTensors(a, b, kind);
}

// x op c, or c op x when constantFirst (which matters for SUB only).
Value NetBuilder::withConstant(int x, int c, int kind, bool constantFirst) {
    const auto& shape = shapeOf(x);
    const cv::Mat k = floatConstant(c);
    // SUB is rewritten as an addition: c - x is -x + c, and x - c is x + (-c). At most one of the
    // two signs is negative.
    const bool negateX = kind == code::Sub && constantFirst;
    const float sign = kind == code::Sub && !constantFirst ? -1.0f : 1.0f;
    LayerParams params;
    if (k.total() == 1) {
        const float c0 = k.ptr<float>()[0];
        params.set("power", 1.0f);
        // For x - 3 the scale is 1 and the shift -3; for 3 - x they are -1 and 3; for x · 3 they
        // are 3 and 0.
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
            // The first blob multiplies each channel by 1 or -1, the second adds the constant with
            // its sign.
            params.blobs = {cv::Mat(1, channel.cols, CV_32F, cv::Scalar(negateX ? -1.0f : 1.0f)),
                            cv::Mat(channel * sign)};
        }
        return addLayer("Scale", params, {value(x)});
    }
    // A constant of full size is an ordinary second operand; constantFirst restores the file's
    // order, which SUB depends on.
    if (shapeOf(c) == shape) return betweenTensors(x, c, kind, constantFirst);
    return {};
}

Value NetBuilder::betweenTensors(int a, int b, int kind, bool swapped) {
    if (swapped) std::swap(a, b);
    const auto& sa = shapeOf(a);
    const auto& sb = shapeOf(b);
    LayerParams params;
    if (sa == sb) {
        params.set("operation", kind == code::Mul ? "prod" : "sum");
        // A sum with the weights 1 and -1 gives a - b, after any swap.
        if (kind == code::Sub) params.set("coeff", DictValue::arrayReal(std::vector<double>{1, -1}.data(), 2));
        return addLayer("Eltwise", params, {value(a), value(b)});
    }
    // Sums and differences of unequal shapes are left to the general layer. A product may exchange
    // its operands, so the larger one goes first and the channel vector second.
    if (kind == code::Mul && (isChannelVector(sb, sa) || isChannelVector(sa, sb))) {
        const bool bSmall = isChannelVector(sb, sa);
        params.set("axis", netAxis(-1, static_cast<int>((bSmall ? sa : sb).size())));
        params.set("bias_term", false);
        return addLayer("Scale", params, {value(bSmall ? a : b), value(bSmall ? b : a)});
    }
    return {};
}

void NetBuilder::simpleActivation(const char* type) {
    requireOutputShape(inputShape(0));
    LayerParams params;
    setOutput(addLayer(type, params, {value(inputTensor(0))}));
}

void NetBuilder::relu() {
    requireOutputShape(inputShape(0));
    const Value in = value(inputTensor(0));
    LayerParams params;
    switch (op_->builtinCode) {
        // The numbers are the codes activation() also receives from fused activation options, so
        // both routes build the same layers.
        case code::Relu: return setOutput(activation(in, 1));
        case code::Relu6: return setOutput(activation(in, 3));
        case code::ReluN1To1: return setOutput(activation(in, 2));
        default:
            // A missing alpha means a slope of 0, which makes this a plain ReLU.
            params.set("negative_slope", option<float>(kLeakyAlpha, 0.0f));
            return setOutput(addLayer("ReLU", params, {in}));
    }
}

void NetBuilder::prelu() {
    const auto in = inputShape(0);
    const cv::Mat alpha = floatConstant(inputTensor(1));
    const std::vector<int> alphaShape(alpha.size.p, alpha.size.p + alpha.dims);
    // Slopes that also vary by row or column are refused, because the layer gets a single row with
    // one slope per channel.
    if (!isChannelVector(alphaShape, in)) unsupported("only one slope per channel is supported");
    requireOutputShape(in);
    LayerParams params;
    params.blobs = {flatRow(alpha)};
    setOutput(addLayer("PReLU", params, {value(inputTensor(0))}));
}

// (scale · x) ^ exponent, OpenCV's Power layer.
void NetBuilder::power(float exponent, float scale) {
    requireOutputShape(inputShape(0));
    LayerParams params;
    params.set("power", exponent);
    params.set("scale", scale);
    params.set("shift", 0.0f);
    setOutput(addLayer("Power", params, {value(inputTensor(0))}));
}

}  // namespace kadrello::ml::net_building
