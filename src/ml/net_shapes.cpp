#include "ml/net_building.h"

#include <algorithm>

#include "ml/model_error.h"
#include "ml/tensor_layout.h"

namespace kadrello::ml::net_building {

// Field numbers inside the options tables read here.
namespace stridedSlice { constexpr int beginMask = 0, endMask = 1, ellipsisMask = 2, newAxisMask = 3, shrinkAxisMask = 4, offset = 5; }
namespace pack { constexpr int count = 0, axis = 1; }  // UNPACK's options have the same layout
constexpr int kSplitCount = 0;
namespace gather { constexpr int axis = 0, batchDims = 1; }

// Brings a tensor to the layout of the file so that flattening it gives the file's element order.
Value NetBuilder::inFileOrder(Value v, const std::vector<int>& shape) {
    if (shape.size() != 4 || (shape[1] == 1 && shape[2] == 1)) return v;
    LayerParams params;
    params.set("order", DictValue::arrayInt(std::vector<int>{0, 2, 3, 1}.data(), 4));
    return addLayer("Permute", params, {v});
}

// A reshape as the file means it: on the elements in the file's order.
Value NetBuilder::reshaped(Value v, const std::vector<int>& from, const std::vector<int>& to) {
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

void NetBuilder::concatenation() {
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

std::vector<int> NetBuilder::concatenatedShape(int axis) const {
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

void NetBuilder::reshape() {
    checkReshape();
    setOutput(reshaped(value(inputTensor(0)), inputShape(0), outputShape()));
}

// RESHAPE, SQUEEZE and EXPAND_DIMS keep the elements; RESHAPE's shape input must name the output.
void NetBuilder::checkReshape() const {
    requireOutputTotal(elementCount(inputShape(0)));
    if (op_->builtinCode == code::Reshape && hasInput(1)) requireOutputShape(requestedShape(intConstant(inputTensor(1))));
}

// One axis of a strided slice, resolved as the format does: negative indices count from the
// end, masked bounds take the whole axis, and bounds are clamped to it.
// The shape RESHAPE's shape input asks for, its one -1 standing for the rest of the input's elements.
// The declared output must be this shape: a file whose two disagree is not run by either.
std::vector<int> NetBuilder::requestedShape(std::vector<int> wanted) const {
    const int64_t elements = elementCount(inputShape(0));
    const auto open = std::find(wanted.begin(), wanted.end(), -1);
    if (open == wanted.end()) return wanted;
    if (std::find(open + 1, wanted.end(), -1) != wanted.end()) fail("the shape input " + shapeText(wanted) + " leaves more than one axis open");
    *open = 1;
    const int64_t known = elementCount(wanted);
    if (known < 1 || elements % known != 0)
        fail("the shape input " + shapeText(wanted) + " cannot hold the input's " + std::to_string(elements) + " elements");
    *open = static_cast<int>(elements / known);
    return wanted;
}

NetBuilder::SliceAxis NetBuilder::resolveSliceAxis(int dim, int begin, int end, int step, bool wholeBegin, bool wholeEnd,
                           bool shrink, bool offset) const {
    if (step == 0) fail("a stride is 0");
    SliceAxis axis{0, step, 0, shrink};
    if (shrink) {
        // The begin mask applies first: it takes the first element, or the last when walking back.
        const int index = wholeBegin ? (step > 0 ? 0 : dim - 1) : begin < 0 ? begin + dim : begin;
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

std::vector<NetBuilder::SliceAxis> NetBuilder::stridedSliceAxes() const {
    const auto in = inputShape(0);
    const auto begin = intConstant(inputTensor(1));
    const auto end = intConstant(inputTensor(2));
    const auto steps = hasInput(3) ? intConstant(inputTensor(3)) : std::vector<int>(in.size(), 1);
    const size_t rank = in.size();
    if (begin.size() != rank || end.size() != rank || steps.size() != rank)
        fail("begin, end and strides must have one value per axis");
    if (option<int32_t>(stridedSlice::ellipsisMask, 0) != 0 || option<int32_t>(stridedSlice::newAxisMask, 0) != 0)
        unsupported("ellipsis and new-axis masks are not supported");
    const auto bit = [&](int field, size_t i) { return ((option<int32_t>(field, 0) >> i) & 1) != 0; };
    std::vector<SliceAxis> axes;
    for (size_t i = 0; i < rank; ++i)
        axes.push_back(resolveSliceAxis(in[i], begin[i], end[i], steps[i], bit(stridedSlice::beginMask, i),
                                        bit(stridedSlice::endMask, i), bit(stridedSlice::shrinkAxisMask, i),
                                        option<uint8_t>(stridedSlice::offset, 0) != 0));
    return axes;
}

std::vector<NetBuilder::SliceAxis> NetBuilder::sliceAxes() const {
    const auto in = inputShape(0);
    const auto begin = intConstant(inputTensor(1));
    const auto size = intConstant(inputTensor(2));
    if (begin.size() != in.size() || size.size() != in.size())
        fail("begin and size must have one value per axis");
    std::vector<SliceAxis> axes;
    for (size_t i = 0; i < in.size(); ++i) {
        // The begin is checked before the size -1 is counted from it, so that no sum can overflow.
        if (begin[i] < 0 || begin[i] >= in[i]) fail("the slice leaves the axis of " + std::to_string(in[i]));
        const int count = size[i] == -1 ? in[i] - begin[i] : size[i];
        if (count < 1 || int64_t(begin[i]) + count > in[i])
            fail("the slice leaves the axis of " + std::to_string(in[i]));
        axes.push_back({begin[i], 1, count, false});
    }
    return axes;
}

// The shape `axes` make, checked against the declared shape of `target`.
std::vector<int> NetBuilder::slicedShape(int target, const std::vector<SliceAxis>& axes) const {
    std::vector<int> made;
    for (const auto& a : axes)
        if (!a.dropped) made.push_back(a.count);
    if (shapeOf(target) != made)
        fail("the output is declared " + shapeText(shapeOf(target)) + " but the operator makes " + shapeText(made));
    return made;
}

// Takes `axes` from the operator's first input into `target`.
void NetBuilder::sliceInto(int target, const std::vector<SliceAxis>& axes) {
    const int source = inputTensor(0);
    const auto made = slicedShape(target, axes);
    std::vector<int> begin, step, count;
    for (const auto& a : axes) {
        begin.push_back(a.begin);
        step.push_back(a.step);
        count.push_back(a.count);
    }
    LayerParams params;
    setStridedSlice(params, begin, step, count);
    values_[target] = fileOrderLayer(file_layer::kStridedSlice, params, {source}, made);
}

// The inputs of PACK, UNPACK's outputs: one shape, stacked along a new axis.
int NetBuilder::stackAxis(int field, int rankWithAxis) const {
    const int axis = option<int32_t>(field, 0);
    if (axis < -rankWithAxis || axis >= rankWithAxis) fail("the axis lies outside the tensor");
    return axis < 0 ? axis + rankWithAxis : axis;
}

void NetBuilder::pack() {
    const int axis = checkedPackAxis();
    const auto first = inputShape(0);
    std::vector<int> single = first;
    single.insert(single.begin() + axis, 1);
    std::vector<Value> parts;
    for (size_t i = 0; i < op_->inputs.size(); ++i) parts.push_back(reshaped(value(inputTensor(i)), first, single));
    LayerParams params;
    params.set("axis", netAxis(axis, static_cast<int>(single.size())));
    setOutput(addLayer("Concat", params, parts));
}

// PACK's new axis, once its inputs are known to share one shape that stacks into the declared output.
int NetBuilder::checkedPackAxis() const {
    const auto first = inputShape(0);
    const int count = static_cast<int>(op_->inputs.size());
    const int axis = stackAxis(pack::axis, static_cast<int>(first.size()) + 1);
    for (int i = 0; i < count; ++i)
        if (inputShape(i) != first) fail("the inputs do not have one shape");
    std::vector<int> made = first;
    made.insert(made.begin() + axis, count);
    requireOutputShape(made);
    return axis;
}

// Cuts `parts` equal pieces along `axis` of the first input into the operator's outputs; with
// `dropAxis` each piece loses the axis (UNPACK), else keeps it (SPLIT).
void NetBuilder::cutIntoOutputs(int source, int axis, int parts, bool dropAxis) {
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

void NetBuilder::unpack() {
    const auto in = inputShape(0);
    const int axis = stackAxis(pack::axis, static_cast<int>(in.size()));
    const int parts = option<int32_t>(pack::count, 0);
    if (parts != in[axis]) fail("the count does not match the axis of " + std::to_string(in[axis]));
    cutIntoOutputs(inputTensor(0), axis, parts, true);
}

void NetBuilder::split() {
    const auto axisValue = intConstant(inputTensor(0));
    const auto in = inputShape(1);
    const int rank = static_cast<int>(in.size());
    if (axisValue.size() != 1 || axisValue[0] < -rank || axisValue[0] >= rank) fail("the axis lies outside the tensor");
    cutIntoOutputs(inputTensor(1), axisValue[0] < 0 ? axisValue[0] + rank : axisValue[0],
                   option<int32_t>(kSplitCount, 0), false);
}

void NetBuilder::gatherOp() {
    const auto [axis, indices] = checkedGather();
    LayerParams params;
    setGather(params, axis, indices);
    setOutput(fileOrderLayer(file_layer::kGather, params, {inputTensor(0)}, outputShape()));
}

// GATHER's axis and indices, once they are known to lie inside the input and to make the output.
std::pair<int, std::vector<int>> NetBuilder::checkedGather() const {
    const auto in = inputShape(0);
    const int rank = static_cast<int>(in.size());
    const int indexTensor = inputTensor(1);
    if (!isIntTensor(indexTensor)) unsupported("only constant indices are supported");
    if (option<int32_t>(gather::batchDims, 0) != 0) unsupported("batch dimensions are not supported");
    const int axis = stackAxis(gather::axis, rank);
    const auto indices = intConstant(indexTensor);
    for (int i : indices)
        if (i < 0 || i >= in[axis]) fail("the index " + std::to_string(i) + " lies outside the axis");
    const auto indexShape = graph_.tensors[indexTensor].shape;
    std::vector<int> made(in.begin(), in.begin() + axis);
    made.insert(made.end(), indexShape.begin(), indexShape.end());
    made.insert(made.end(), in.begin() + axis + 1, in.end());
    requireOutputShape(made);
    return {axis, indices};
}

void NetBuilder::transpose() {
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
void NetBuilder::dequantize() {
    const int source = inputTensor(0);
    if (!graph_.tensors[source].isConstant() ||
        graph_.tensors[source].type != static_cast<int>(TensorType::Float16))
        unsupported("only float16 constants can be dequantized");
    requireOutputShape(shapeOf(source));
    folded_[outputTensor()] = floatConstant(source);
}

}  // namespace kadrello::ml::net_building
