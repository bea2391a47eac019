#include "ml/model_limits.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ml/model_error.h"
#include "ml/tensor_shape.h"

namespace kadrello::ml {
namespace {

// Builtin codes of the operators whose work is mostly multiply-adds.
namespace code {
enum : int {
    AveragePool2d = 1, Conv2d = 3, DepthwiseConv2d = 4, FullyConnected = 9, MaxPool2d = 17, Softmax = 25,
    Custom = 32, TransposeConv = 67, LogSoftmax = 50, BatchMatmul = 126
};
}
constexpr int kAdjointX = 0;  // field of BATCH_MATMUL's options
namespace pool { constexpr int filterW = 3, filterH = 4; }  // fields of the pooling options
namespace transposeConv { constexpr int strideW = 1, strideH = 2; }
constexpr const char* kTransposeConvBias = "Convolution2DTransposeBias";
// OpenCV's convolution packs stripes of this many output pixels, at most two per task, with a block of
// 32 output channels beside them (its x86 kernels).
constexpr int64_t kConvStripe = 24, kConvStripesPerTask = 2, kConvChannelBlock = 32;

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

    // The processor time of one run of the operator, in multiply-adds of a convolution (model_limits.h).
    int64_t work() const {
        const int64_t touched = saturatingProduct(elementsTouched(), kWorkPerElementTouched);
        return saturatingAdd(touched, saturatingProduct(multiplyAdds(), workPerMultiplyAdd()));
    }

    // What the layer keeps beside its tensors for the life of the net (model_limits.h).
    int64_t keptWorkingBytes() const {
        switch (op_.builtinCode) {
            case code::TransposeConv: return columnBufferBytes(input(2), options(transposeConv::strideH),
                                                               options(transposeConv::strideW));
            case code::Custom: return op_.customCode == kTransposeConvBias ? columnBufferBytes(input(0), customStride(2),
                                                                                               customStride(1))
                                                                           : 0;
            case code::Softmax: case code::LogSoftmax: return softmaxBytes();
            default: return 0;
        }
    }

    // What the layer touches of the buffers it allocates while it runs, and frees after: a convolution
    // packs stripes of 24 output pixels of its window per task (model_limits.h). An output plane of at
    // least 4 stripes per thread is shared out by stripes, two to a task, on every thread; a smaller one
    // by blocks of 4 output channels of each group, one stripe to a task, on as many tasks as blocks.
    int64_t passingWorkingBytes() const {
        if (op_.builtinCode != code::Conv2d && op_.builtinCode != code::DepthwiseConv2d) return 0;
        const auto* in = shapeOf(input(0));
        const auto* weights = shapeOf(input(1));
        const auto* out = shapeOf(output(0));
        if (!in || !weights || !out || in->size() != 4 || weights->size() != 4 || out->size() != 4) return 0;
        const bool depthwise = op_.builtinCode == code::DepthwiseConv2d;
        // The window of one output pixel: kernel height · width · input channels per group.
        const int64_t window = depthwise ? kernelArea(input(1)) : perLeading(input(1));
        const int64_t groups = depthwise ? in->back() : (weights->back() > 0 ? in->back() / weights->back() : 0);
        if (groups < 1) return 0;  // the builder refuses it
        const int64_t channelsPerGroup = out->back() / groups;
        const int64_t stripes = (saturatingProduct((*out)[1], (*out)[2]) + kConvStripe - 1) / kConvStripe;
        const bool byStripes = stripes >= 4 * kCountedThreads;
        const int64_t subtasks = saturatingProduct(saturatingProduct((*out)[0], groups),
                                                   byStripes ? stripes : (channelsPerGroup + 3) / 4);
        const int64_t tasks = std::min(kCountedThreads, subtasks);
        const int64_t perStripe = saturatingAdd(saturatingProduct(kConvStripe, window), kConvStripe * kConvChannelBlock);
        return saturatingProduct(saturatingProduct(tasks, byStripes ? kConvStripesPerTask : 1), saturatingProduct(perStripe, 4));
    }

private:
    int64_t workPerMultiplyAdd() const {
        switch (op_.builtinCode) {
            case code::DepthwiseConv2d: return kWorkPerDepthwiseMultiplyAdd;
            case code::AveragePool2d: case code::MaxPool2d: return kWorkPerWindowRead;
            case code::BatchMatmul: return kWorkPerOwnMultiplyAdd;
            default: return 1;
        }
    }
    int32_t options(int field) const { return op_.options ? op_.options->scalar<int32_t>(field, 1) : 1; }
    int32_t customStride(int word) const {
        if (op_.customOptions.size() < 12) return 1;
        int32_t value = 1;
        std::memcpy(&value, op_.customOptions.data() + 4 * word, sizeof value);
        return value;
    }
    // OpenCV's Deconvolution: (output channels · kernel height · kernel width) × (input height · width)
    // values, none for a 1 × 1 kernel of stride 1. Weights O×KH×KW×I, input N×H×W×C.
    int64_t columnBufferBytes(int data, int32_t strideH, int32_t strideW) const {
        const auto* weights = shapeOf(input(1));
        const auto* in = shapeOf(data);
        if (!weights || weights->size() != 4 || !in || in->size() != 4) return 0;
        if ((*weights)[1] == 1 && (*weights)[2] == 1 && strideH == 1 && strideW == 1) return 0;
        const int64_t rows = saturatingProduct(saturatingProduct((*weights)[0], (*weights)[1]), (*weights)[2]);
        const int64_t columns = saturatingProduct((*in)[1], (*in)[2]);
        return saturatingProduct(saturatingProduct(rows, columns), 4);
    }
    // The input's shape with the softmax axis (the last) taken down to 1.
    int64_t softmaxBytes() const {
        const auto* in = shapeOf(input(0));
        if (!in || in->empty() || in->back() < 1) return 0;
        return saturatingProduct(elements(input(0)) / in->back(), 4);
    }
    int64_t kernelArea(int tensor) const {  // depthwise weights 1×KH×KW×C·M
        const auto* shape = shapeOf(tensor);
        return shape && shape->size() == 4 ? saturatingProduct((*shape)[1], (*shape)[2]) : 0;
    }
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
    // The window as it lies on the input: OpenCV reads none of the padding beyond the input's edges, so
    // a window wider than the input reads no more than the input's side.
    int64_t poolingWindow() const {
        if (!op_.options) return 1;
        int64_t height = std::max(op_.options->scalar<int32_t>(pool::filterH, 1), 0);
        int64_t width = std::max(op_.options->scalar<int32_t>(pool::filterW, 1), 0);
        if (const auto* in = shapeOf(input(0)); in && in->size() == 4) {
            height = std::min<int64_t>(height, std::max((*in)[1], 1));
            width = std::min<int64_t>(width, std::max((*in)[2], 1));
        }
        return saturatingProduct(height, width);
    }

    const TfliteGraph& graph_;
    const TfliteOperator& op_;
};

// "<file>: the model is too large: its tensors together take 2147483648 bytes, more than the limit of
// 1073741824"
void refuseBeyond(const std::string& fileName, const std::string& figure, const char* unit, int64_t value,
                  int64_t limit) {
    if (value <= limit) return;
    throw ModelError(fileName + ": the model is too large: " + figure + " " + std::to_string(value) + " " + unit +
                         ", more than the limit of " + std::to_string(limit),
                     ModelFault::tooLarge);
}

std::string heldFigure(const ModelFigures& figures) {
    if (figures.workingBytes == 0) return "its tensors together take";
    return "its tensors and the working buffers of its operators (" + std::to_string(figures.workingBytes) +
           " bytes) together take";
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
    int64_t largestPassing = 0;
    for (const auto& op : graph.operators) {
        const OperatorWork work(graph, op);
        figures.elementsTouched = saturatingAdd(figures.elementsTouched, work.elementsTouched());
        figures.multiplyAdds = saturatingAdd(figures.multiplyAdds, work.multiplyAdds());
        figures.work = saturatingAdd(figures.work, work.work());
        figures.workingBytes = saturatingAdd(figures.workingBytes, work.keptWorkingBytes());
        largestPassing = std::max(largestPassing, work.passingWorkingBytes());
    }
    figures.workingBytes = saturatingAdd(figures.workingBytes, largestPassing);
    figures.heldBytes = saturatingAdd(figures.heldBytes, figures.workingBytes);
    return figures;
}

void checkModelLimits(const TfliteGraph& graph, const std::string& fileName) {
    ModelFigures figures;
    try {
        figures = measureModel(graph);
    } catch (const FlatFormatError& e) {  // options are read here before the builder ever sees them
        throw ModelError(fileName + ": not a readable .tflite model (" + e.what() + ")");
    }
    refuseBeyond(fileName, heldFigure(figures), "bytes", figures.heldBytes, kMaxHeldBytes);
    refuseBeyond(fileName, "its operators touch", "elements", figures.elementsTouched, kMaxElementsTouched);
    refuseBeyond(fileName, "its convolutions, poolings and matrix products take", "multiply-adds", figures.multiplyAdds,
                 kMaxMultiplyAdds);
    refuseBeyond(fileName, "one run of it takes the work of", "multiply-adds of a convolution", figures.work, kMaxWork);
}

}  // namespace kadrello::ml
