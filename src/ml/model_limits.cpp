#include "ml/model_limits.h"

#include <algorithm>
#include <limits>

#include "ml/model_error.h"
#include "ml/tensor_shape.h"

namespace kadrello::ml {
namespace {

// Builtin codes of the operators whose work is mostly multiply-adds.
namespace code {
enum : int {
    AveragePool2d = 1, Conv2d = 3, DepthwiseConv2d = 4, FullyConnected = 9, MaxPool2d = 17, Custom = 32,
    TransposeConv = 67, BatchMatmul = 126
};
}
constexpr int kAdjointX = 0;  // field of BATCH_MATMUL's options
namespace pool { constexpr int filterW = 3, filterH = 4; }  // fields of the pooling options

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

int64_t saturatingProduct(int64_t a, int64_t b) {
    int64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<int64_t>::max() : product;
}

class OperatorWork {
public:
    OperatorWork(const TfliteGraph& graph, const TfliteOperator& op) : graph_(graph), op_(op) {}

    int64_t elementsTouched() const {
        int64_t count = 0;
        for (const auto* list : {&op_.inputs, &op_.outputs})
            for (int t : *list)
                if (t >= 0) count = saturatingAdd(count, elementCount(graph_.tensors[t].shape));
        return count;
    }

    // Each output element of a convolution reads a kernel's worth of inputs: its work is the
    // weights' size per output channel. A malformed operator counts 0 here; the builder refuses it.
    int64_t multiplyAdds() const {
        switch (op_.builtinCode) {
            case code::Conv2d:  // weights O×KH×KW×I
                return saturatingProduct(elements(output(0)), perLeading(input(1)));
            case code::DepthwiseConv2d:  // weights 1×KH×KW×C·M
                return saturatingProduct(elements(output(0)), perTrailing(input(1)));
            case code::FullyConnected:  // weights units×depth
                return saturatingProduct(elements(output(0)), perLeading(input(1)));
            case code::TransposeConv:  // every input element spreads over a kernel of each output channel
                return saturatingProduct(elements(input(2)), perTrailing(input(1)));
            case code::Custom:  // the transposed convolution with bias: input, weights, bias
                return saturatingProduct(elements(input(0)), perTrailing(input(1)));
            case code::BatchMatmul:
                return saturatingProduct(elements(output(0)), batchMatMulDepth());
            case code::AveragePool2d: case code::MaxPool2d:  // each output reads its window
                return saturatingProduct(elements(output(0)), poolingWindow());
            default: return 0;
        }
    }

private:
    int input(size_t slot) const { return slot < op_.inputs.size() ? op_.inputs[slot] : -1; }
    int output(size_t slot) const { return slot < op_.outputs.size() ? op_.outputs[slot] : -1; }
    const std::vector<int>* shapeOf(int tensor) const {
        return tensor >= 0 ? &graph_.tensors[tensor].shape : nullptr;
    }
    int64_t elements(int tensor) const { return tensor >= 0 ? elementCount(graph_.tensors[tensor].shape) : 0; }
    // The weights' elements per entry of their first or of their last axis.
    int64_t perLeading(int tensor) const {
        const auto* shape = shapeOf(tensor);
        return shape && !shape->empty() && shape->front() > 0 ? elements(tensor) / shape->front() : 0;
    }
    int64_t perTrailing(int tensor) const {
        const auto* shape = shapeOf(tensor);
        return shape && !shape->empty() && shape->back() > 0 ? elements(tensor) / shape->back() : 0;
    }
    int64_t batchMatMulDepth() const {
        const auto* a = shapeOf(input(0));
        if (!a || a->size() < 2) return 0;
        const bool adjoint = op_.options && op_.options->scalar<uint8_t>(kAdjointX, 0) != 0;
        return adjoint ? (*a)[a->size() - 2] : a->back();
    }
    int64_t poolingWindow() const {
        if (!op_.options) return 1;
        return saturatingProduct(std::max(op_.options->scalar<int32_t>(pool::filterH, 1), 0),
                                 std::max(op_.options->scalar<int32_t>(pool::filterW, 1), 0));
    }

    const TfliteGraph& graph_;
    const TfliteOperator& op_;
};

// "<file>: the model is too large: its tensors together take 2147483648 bytes, more than the limit of
// 1073741824"
void refuseBeyond(const std::string& fileName, const char* figure, const char* unit, int64_t value, int64_t limit) {
    if (value <= limit) return;
    throw ModelError(fileName + ": the model is too large: " + figure + " " + std::to_string(value) + " " + unit +
                     ", more than the limit of " + std::to_string(limit));
}

int64_t bytesHeld(const TfliteTensor& tensor) { return saturatingProduct(elementCount(tensor.shape), 4); }

// Every layer keeps its own copy of the constants it takes (weights are permuted into OpenCV's order
// per layer), so a constant counts again for every operator after the first that takes it.
int64_t bytesOfSharedConstants(const TfliteGraph& graph) {
    std::vector<bool> taken(graph.tensors.size(), false);
    int64_t bytes = 0;
    for (const auto& op : graph.operators)
        for (int t : op.inputs) {
            if (t < 0 || !graph.tensors[t].isConstant()) continue;
            if (taken[t]) bytes = saturatingAdd(bytes, bytesHeld(graph.tensors[t]));
            taken[t] = true;
        }
    return bytes;
}

}  // namespace

ModelFigures measureModel(const TfliteGraph& graph) {
    ModelFigures figures;
    for (const auto& tensor : graph.tensors) figures.heldBytes = saturatingAdd(figures.heldBytes, bytesHeld(tensor));
    figures.heldBytes = saturatingAdd(figures.heldBytes, bytesOfSharedConstants(graph));
    for (const auto& op : graph.operators) {
        const OperatorWork work(graph, op);
        figures.elementsTouched = saturatingAdd(figures.elementsTouched, work.elementsTouched());
        figures.multiplyAdds = saturatingAdd(figures.multiplyAdds, work.multiplyAdds());
    }
    return figures;
}

void checkModelLimits(const TfliteGraph& graph, const std::string& fileName) {
    ModelFigures figures;
    try {
        figures = measureModel(graph);
    } catch (const FlatFormatError& e) {  // options are read here before the builder ever sees them
        throw ModelError(fileName + ": not a readable .tflite model (" + e.what() + ")");
    }
    refuseBeyond(fileName, "its tensors together take", "bytes", figures.heldBytes, kMaxHeldBytes);
    refuseBeyond(fileName, "its operators touch", "elements", figures.elementsTouched, kMaxElementsTouched);
    refuseBeyond(fileName, "its convolutions, poolings and matrix products take", "multiply-adds", figures.multiplyAdds,
                 kMaxMultiplyAdds);
}

}  // namespace kadrello::ml
