#include "ml/net_building.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ml/model_error.h"
#include "ml/tensor_layout.h"

namespace kadrello::ml::net_building {

std::vector<int> NetBuilder::intConstant(int tensor) const {
    if (ints_[tensor]) return ints_[tensor]->values;
    const auto& t = graph_.tensors[tensor];
    if (!t.isConstant()) unsupported("tensor \"" + t.name + "\" must be a constant");
    std::vector<int> values;
    if (t.type == static_cast<int>(TensorType::Int32)) {
        values.resize(t.size / 4);
        std::memcpy(values.data(), t.data, t.size);
    } else if (t.type == static_cast<int>(TensorType::Int64)) {
        std::vector<int64_t> wide(t.size / 8);
        std::memcpy(wide.data(), t.data, t.size);
        // Every index and size the operators take is a 32-bit value: a wider one would be cut short
        // to a different value (2^32 + 1 to 1), so it is refused.
        for (int64_t v : wide)
            if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
                fail("constant \"" + t.name + "\" holds " + std::to_string(v) + ", outside the 32-bit range");
        values.assign(wide.begin(), wide.end());
    } else {
        fail("constant \"" + t.name + "\" is not stored as integers");
    }
    return values;
}

void NetBuilder::setInts(int tensor, IntTensor folded) {
    if (elementCount(folded.shape) != static_cast<int64_t>(folded.values.size()))
        fail("the worked-out integers do not fill their shape");
    ints_[tensor] = std::move(folded);
}

bool NetBuilder::isIntTensor(int tensor) const {
    if (ints_[tensor]) return true;
    const auto& t = graph_.tensors[tensor];
    return t.isConstant() && (t.type == static_cast<int>(TensorType::Int32) || t.type == static_cast<int>(TensorType::Int64));
}

// The first pass: converters work out shapes with operators (SHAPE, then slices, stacks, gathers and
// reshapes of its result, as in Flatten with an open batch size). The input shapes are fixed, so these
// operators are worked out here, before any layer is added, and the pass that adds layers skips them.
void NetBuilder::foldIntegerOperators() {
    for (opIndex_ = 0; opIndex_ < graph_.operators.size(); ++opIndex_) {
        op_ = &graph_.operators[opIndex_];
        if (!foldsToIntegers()) continue;
        foldIntegers();
        foldedOperators_[opIndex_] = true;
    }
    op_ = nullptr;
}

// Whether the operator only rearranges integers known while building.
bool NetBuilder::foldsToIntegers() const {
    const auto& inputs = op_->inputs;
    const bool allInts = std::all_of(inputs.begin(), inputs.end(), [&](int t) { return t >= 0 && isIntTensor(t); });
    switch (op_->builtinCode) {
        case code::Shape: return true;
        case code::Reshape: case code::Squeeze: case code::ExpandDims: case code::StridedSlice: case code::Slice:
        case code::Gather:
            return hasInput(0) && isIntTensor(inputs[0]);
        case code::Concatenation: case code::Pack: return allInts;
        default: return false;
    }
}

void NetBuilder::foldIntegers() {
    switch (op_->builtinCode) {
        case code::Shape: return foldShape();
        case code::Reshape: case code::Squeeze: case code::ExpandDims:
            checkReshape();
            return setInts(outputTensor(), {outputShape(), intConstant(inputTensor(0))});
        case code::StridedSlice: return foldSlice(stridedSliceAxes());
        case code::Slice: return foldSlice(sliceAxes());
        case code::Gather: return foldGather();
        case code::Concatenation: return concatenateInts();
        case code::Pack: {
            const int axis = checkedPackAxis();
            return setInts(outputTensor(), {outputShape(), stackedInts(axis, inputShape(0))});
        }
        default: fail("the operator does not work on integers");
    }
}

void NetBuilder::foldShape() {
    const auto in = inputShape(0);
    requireOutputShape({static_cast<int>(in.size())});
    setInts(outputTensor(), {{static_cast<int>(in.size())}, in});
}

void NetBuilder::foldSlice(const std::vector<SliceAxis>& axes) {
    const int source = inputTensor(0);
    const auto made = slicedShape(outputTensor(), axes);
    setInts(outputTensor(), {made, slicedInts(intConstant(source), shapeOf(source), axes)});
}

void NetBuilder::foldGather() {
    const auto [axis, indices] = checkedGather();
    const auto in = inputShape(0);
    const auto values = intConstant(inputTensor(0));
    const int64_t outer = elementCount({in.begin(), in.begin() + axis});
    const int64_t inner = elementCount({in.begin() + axis + 1, in.end()});
    std::vector<int> out;
    for (int64_t o = 0; o < outer; ++o)
        for (int i : indices)
            out.insert(out.end(), values.begin() + (o * in[axis] + i) * inner, values.begin() + (o * in[axis] + i + 1) * inner);
    setInts(outputTensor(), {outputShape(), out});
}

std::vector<int> NetBuilder::slicedInts(const std::vector<int>& values, const std::vector<int>& shape,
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

// The parts laid one after another within each of `outer` blocks: block o of the result holds block o
// of every part in turn, part i's blocks `inners[i]` values long. Each part is read once, not per
// block, so a tall constant joined along its last axis takes one pass.
std::vector<int> NetBuilder::interleavedInts(const std::vector<std::vector<int>>& parts,
                                             const std::vector<int64_t>& inners, int64_t outer) {
    std::vector<int> out;
    for (int64_t o = 0; o < outer; ++o)
        for (size_t i = 0; i < parts.size(); ++i)
            out.insert(out.end(), parts[i].begin() + o * inners[i], parts[i].begin() + (o + 1) * inners[i]);
    return out;
}

std::vector<int> NetBuilder::stackedInts(int axis, const std::vector<int>& shape) const {
    const int64_t outer = elementCount({shape.begin(), shape.begin() + axis});
    const int64_t inner = elementCount({shape.begin() + axis, shape.end()});
    std::vector<std::vector<int>> parts;
    for (size_t i = 0; i < op_->inputs.size(); ++i) parts.push_back(intConstant(inputTensor(i)));
    return interleavedInts(parts, std::vector<int64_t>(parts.size(), inner), outer);
}

void NetBuilder::concatenateInts() {
    const int rank = static_cast<int>(outputShape().size());
    const int axis = stackAxis(kConcatAxis, rank);
    requireOutputShape(concatenatedShape(axis));
    const auto made = outputShape();
    std::vector<std::vector<int>> parts;
    std::vector<int64_t> inners;
    for (size_t i = 0; i < op_->inputs.size(); ++i) {
        parts.push_back(intConstant(inputTensor(i)));
        const auto shape = inputShape(i);
        inners.push_back(elementCount({shape.begin() + axis, shape.end()}));
    }
    setInts(outputTensor(), {made, interleavedInts(parts, inners, elementCount({made.begin(), made.begin() + axis}))});
}

}  // namespace kadrello::ml::net_building
