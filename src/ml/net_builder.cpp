/*
 * Turns a parsed graph into a net in two passes: integer operators are folded first, then each
 * remaining operator adds its layers in file order. The tables values_, folded_ and ints_, indexed
 * by tensor number, carry results from one operator to the next. An operator reads its inputs
 * through value() and records its result with setOutput, so a tensor must be computed or constant
 * before it is used. Checks throw ModelError through fail, which names the operator that op_
 * points to.
 */
#include "ml/net_building.h"

#include <algorithm>
#include <cstring>

#include "ml/model_error.h"
#include "ml/model_limits.h"
#include "ml/tensor_layout.h"

namespace kadrello::ml::net_building {

BuiltNet NetBuilder::build() {
    // OpenCV finds layer types by name in its factory, so the types defined here are registered
    // before the net needs them.
    registerFileOrderLayers();
    BuiltNet built;
    for (size_t i = 0; i < graph_.inputs.size(); ++i) {
        built.inputNames.push_back("input" + std::to_string(i));
        // Layer 0 is the net's own input layer, and graph input i is its output i.
        values_[graph_.inputs[i]] = {0, static_cast<int>(i)};
    }
    net_.setInputsNames(built.inputNames);
    // This has to come before the loop, which skips the operators marked in foldedOperators_.
    foldIntegerOperators();
    for (opIndex_ = 0; opIndex_ < graph_.operators.size(); ++opIndex_) {
        op_ = &graph_.operators[opIndex_];
        if (!foldedOperators_[opIndex_]) addOperator();
    }
    // From here on a failure concerns the whole graph, and fail must not blame the last operator.
    op_ = nullptr;
    for (int t : graph_.outputs) {
        // A graph output that is merely a graph input is refused too: layer 0 has no entry in
        // layerNames_, so the lookup below would throw.
        if (!values_[t].valid() || values_[t].layer == 0)
            fail("output \"" + graph_.tensors[t].name + "\" is not computed by any operator");
        built.outputLayers.push_back(layerNames_.at(values_[t].layer));
    }
    built.net = net_;
    built.elementsInOwnLayers = ownLayerElements_;
    return built;
}

// Each case adds the layers of the current operator op_ and records its outputs; related codes
// share a method, which tells them apart by the code.
void NetBuilder::addOperator() {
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
        case code::Shape: unsupported("the shape of a tensor is only worked out, never computed");
        // Both slice operators are first resolved to one begin, step and count per axis, so a
        // single method cuts either.
        case code::StridedSlice: return sliceInto(outputTensor(), stridedSliceAxes());
        case code::Slice: return sliceInto(outputTensor(), sliceAxes());
        case code::Pack: return pack();
        case code::Unpack: return unpack();
        case code::Split: return split();
        case code::Gather: return gatherOp();
        case code::Div: case code::Maximum: case code::Minimum: case code::SquaredDifference:
            return elementwise();
        // The arguments are exponent and scale: the reciprocal root is x to the power -0.5, and
        // negation below is exponent 1 with scale -1.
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
    throw ModelError(file_ + ": unsupported operator " + operatorName(), ModelFault::unsupportedOperator);
}

std::string NetBuilder::operatorName() const {
    if (op_->builtinCode == code::Custom) return "\"" + op_->customCode + "\" (custom)";
    return builtinOperatorName(op_->builtinCode);
}

void NetBuilder::fail(const std::string& why, ModelFault fault) const {
    const std::string where = op_ ? "operator " + operatorName() + " #" + std::to_string(opIndex_) + ": " : "";
    throw ModelError(file_ + ": " + where + why, fault);
}

int NetBuilder::inputTensor(size_t slot) const {
    // A negative index marks an optional input left out, so it counts as missing just like a slot
    // past the end; hasInput asks the same without failing.
    if (slot >= op_->inputs.size() || op_->inputs[slot] < 0)
        fail("input " + std::to_string(slot) + " is missing");
    return op_->inputs[slot];
}

bool NetBuilder::hasInput(size_t slot) const { return slot < op_->inputs.size() && op_->inputs[slot] >= 0; }

int NetBuilder::outputTensor() const {
    if (op_->outputs.empty()) fail("the operator has no output");
    return op_->outputs[0];
}

// Every shape handed to OpenCV is checked first: OpenCV divides by channel counts and sizes without
// looking, so a damaged file with an empty dimension would end the process.
const std::vector<int>& NetBuilder::shapeOf(int tensor) const {
    const auto& t = graph_.tensors[tensor];
    // A scalar has no dimensions and passes; a dimension of 0 or -1 fails.
    if (std::any_of(t.shape.begin(), t.shape.end(), [](int d) { return d < 1; }))
        fail("tensor \"" + t.name + "\" has an empty dimension " + shapeText(t.shape));
    return t.shape;
}

std::vector<int> NetBuilder::inputShape(size_t slot) const { return shapeOf(inputTensor(slot)); }

std::vector<int> NetBuilder::outputShape() const { return shapeOf(outputTensor()); }

bool NetBuilder::isConstant(int tensor) const {
    // Constants come from the file's data, from folded floats or from folded integers. value()
    // accepts the first two only.
    return graph_.tensors[tensor].isConstant() || !folded_[tensor].empty() || ints_[tensor].has_value();
}

cv::Mat NetBuilder::flatRow(const cv::Mat& m) {
    // The header reads total() elements in a row from the first one, so m must be continuous; the
    // clone gives the result memory of its own.
    return cv::Mat(1, static_cast<int>(m.total()), m.type(), const_cast<uchar*>(m.ptr())).clone();
}

cv::Mat NetBuilder::matOfShape(std::vector<int> shape, int type, const void* data) {
    // A scalar becomes a one-element matrix. The data must hold as many elements as the shape
    // multiplies to, and is copied.
    if (shape.empty()) shape = {1};
    return cv::Mat(static_cast<int>(shape.size()), shape.data(), type, const_cast<void*>(data)).clone();
}

cv::Mat NetBuilder::floatConstant(int tensor) const {
    // The returned matrix shares its pixels with folded_, so a caller that wants to change it must
    // clone it first.
    if (!folded_[tensor].empty()) return folded_[tensor];
    const auto& t = graph_.tensors[tensor];
    if (!t.isConstant()) unsupported("tensor \"" + t.name + "\" must be a constant");
    // Called only for its check that no dimension is empty.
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

// A computed tensor, or a constant made available to the net as a Const layer.
Value NetBuilder::value(int tensor) {
    // A constant gets its Const layer on first use; later users find it here and share it.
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

Value NetBuilder::addLayer(const std::string& type, LayerParams& params, const std::vector<Value>& inputs) {
    // One operator may add several layers of one type, so the running count keeps names unique, as
    // in "op3_ReLU_7".
    params.name = "op" + std::to_string(opIndex_) + "_" + type + "_" + std::to_string(++layerCount_);
    params.type = type;
    const int id = net_.addLayer(params.name, type, params);
    layerNames_[id] = params.name;
    // The position in inputs becomes the input slot of the new layer, so order matters for
    // operators such as subtraction.
    for (size_t i = 0; i < inputs.size(); ++i)
        net_.connect(inputs[i].layer, inputs[i].output, id, static_cast<int>(i));
    return {id, 0};
}

void NetBuilder::setOutput(Value v) { values_[outputTensor()] = v; }

void NetBuilder::setOutputAt(size_t slot, Value v) { values_[op_->outputs[slot]] = v; }

std::vector<int> NetBuilder::outputShapeAt(size_t slot) const {
    if (slot >= op_->outputs.size() || op_->outputs[slot] < 0) fail("output " + std::to_string(slot) + " is missing");
    return shapeOf(op_->outputs[slot]);
}

// One of the layers that compute in the file's order (file_order_layers.h).
Value NetBuilder::fileOrderLayer(const char* type, LayerParams& params, const std::vector<int>& inputs,
                                 const std::vector<int>& outShape) {
    std::vector<Value> values;
    std::vector<std::vector<int>> shapes;
    for (int t : inputs) {
        values.push_back(value(t));
        shapes.push_back(shapeOf(t));
    }
    // Counted before the layer is added, so a model over the limit stops here. A tensor used twice
    // is counted twice.
    countOwnLayerElements(shapes, outShape);
    setShapes(params, shapes, outShape);
    return addLayer(type, params, values);
}

// The layers computed element by element have a budget of their own (model_limits.h); the operator
// that exceeds it is named.
void NetBuilder::countOwnLayerElements(const std::vector<std::vector<int>>& inputShapes, const std::vector<int>& outShape) {
    int64_t elements = elementCount(outShape);
    for (const auto& shape : inputShapes) elements += elementCount(shape);
    // The total runs over the whole model, so the operator named may be small itself. Two inputs
    // and an output of 1x8x8x4 add 3 * 256 = 768.
    ownLayerElements_ += elements;
    if (ownLayerElements_ > kMaxElementsInOwnLayers)
        fail("the model is too large: the layers computed element by element touch " + std::to_string(ownLayerElements_) +
                 " elements, more than the limit of " + std::to_string(kMaxElementsInOwnLayers),
             ModelFault::tooLarge);
}

void NetBuilder::countOwnMultiplyAdds(int64_t multiplyAdds) {
    // Counted apart from elements because products grow faster: two 100x100 matrices touch 30,000
    // elements with their result but take 1,000,000 multiply-adds.
    ownMultiplyAdds_ += multiplyAdds;
    if (ownMultiplyAdds_ > kMaxMultiplyAddsInOwnProducts)
        fail("the model is too large: the matrix products computed element by element take " +
                 std::to_string(ownMultiplyAdds_) + " multiply-adds, more than the limit of " +
                 std::to_string(kMaxMultiplyAddsInOwnProducts),
             ModelFault::tooLarge);
}

// The declared output must be what the operator makes of its declared inputs: then OpenCV, which
// computes the shapes from the inputs alone, meets only the checked shapes of the file.
void NetBuilder::requireOutputShape(const std::vector<int>& made) const {
    if (outputShape() != made)
        fail("the output is declared " + shapeText(outputShape()) + " but the operator makes " + shapeText(made));
}

void NetBuilder::requireOutputTotal(int64_t made) const {
    // Weaker than requireOutputShape: only the count must agree, so 1x4x4x2 and 1x32 both pass for
    // 32 values.
    if (elementCount(outputShape()) != made)
        fail("the output " + shapeText(outputShape()) + " does not hold the " + std::to_string(made) +
             " values the operator makes");
}

// Appends the activation fused into an operator and returns the value to record as its output;
// code 0 adds no layer and hands v back.
Value NetBuilder::activation(Value v, int fused) {
    LayerParams params;
    switch (fused) {
        case 0: return v;
        case 1: return addLayer("ReLU", params, {v});
        case 2: case 3:
            // OpenCV's ReLU6 layer clamps to whatever bounds it is given, so it serves both codes:
            // 2 clamps to [-1, 1], 3 to [0, 6].
            params.set("min_value", fused == 2 ? -1.0f : 0.0f);
            params.set("max_value", fused == 2 ? 1.0f : 6.0f);
            return addLayer("ReLU6", params, {v});
        case 4: return addLayer("TanH", params, {v});
        default: unsupported("unsupported fused activation " + std::to_string(fused));
    }
}

void NetBuilder::requireRank(const std::vector<int>& shape, size_t rank, const char* what) const {
    if (shape.size() != rank)
        fail(std::string(what) + " must have " + std::to_string(rank) + " dimensions");
}

}  // namespace kadrello::ml::net_building

namespace kadrello::ml {

BuiltNet buildNet(const TfliteGraph& graph, const std::string& fileName) {
    // A builder keeps its tables and counters from one build, so each graph gets a fresh one. It
    // holds the graph by reference, only for this call.
    return net_building::NetBuilder(graph, fileName).build();
}

}  // namespace kadrello::ml
