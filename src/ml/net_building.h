#pragma once
// The builder of a net from a parsed .tflite graph. Each family of operators is added by a file of
// its own (named beside each group below); this header is shared by them and by nothing else.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "ml/file_order_layers.h"
#include "ml/model_error.h"
#include "ml/net_builder.h"
#include "ml/tensor_shape.h"
#include "ml/tflite_graph.h"

namespace kadrello::ml::net_building {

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

// Field numbers inside the options tables that more than one family reads.
constexpr int kActivationField = 0;  // add, sub, mul, fully connected
constexpr int kConcatAxis = 0, kConcatActivation = 1;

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
          folded_(graph.tensors.size()), ints_(graph.tensors.size()), foldedOperators_(graph.operators.size(), false) {}

    BuiltNet build();

private:
    // ---- Messages, tensors and layers (net_builder.cpp)
    void addOperator();
    std::string operatorName() const;
    // Throws ModelError naming the file and the operator; `fault` says whether the file is damaged or
    // asks for what the reader does not build.
    [[noreturn]] void fail(const std::string& why, ModelFault fault = ModelFault::damaged) const;
    [[noreturn]] void unsupported(const std::string& why) const { fail(why, ModelFault::unsupportedOperator); }
    int inputTensor(size_t slot) const;
    bool hasInput(size_t slot) const;
    int outputTensor() const;
    const std::vector<int>& shapeOf(int tensor) const;
    std::vector<int> inputShape(size_t slot) const;
    std::vector<int> outputShape() const;
    bool isConstant(int tensor) const;
    static cv::Mat flatRow(const cv::Mat& m);
    static cv::Mat matOfShape(std::vector<int> shape, int type, const void* data);
    cv::Mat floatConstant(int tensor) const;
    Value value(int tensor);
    Value addLayer(const std::string& type, LayerParams& params, const std::vector<Value>& inputs);
    void setOutput(Value v);
    void setOutputAt(size_t slot, Value v);
    std::vector<int> outputShapeAt(size_t slot) const;
    Value fileOrderLayer(const char* type, LayerParams& params, const std::vector<int>& inputs,
                         const std::vector<int>& outShape);
    void countOwnLayerElements(const std::vector<std::vector<int>>& inputShapes, const std::vector<int>& outShape);
    void countOwnMultiplyAdds(int64_t multiplyAdds);
    void requireOutputShape(const std::vector<int>& made) const;
    void requireOutputTotal(int64_t made) const;
    Value activation(Value v, int fused);
    void requireRank(const std::vector<int>& shape, size_t rank, const char* what) const;
    template <typename T>
    T option(int field, T fallback) const {
        return op_->options ? op_->options->scalar<T>(field, fallback) : fallback;
    }

    // ---- Convolution, pooling, padding, resizing and matrix products (net_convolution.cpp)
    int convolvedSize(int in, int kernel, int stride, int dilation, Padding mode) const;
    std::vector<int> convolvedShape(const std::vector<int>& in, const ConvGeometry& g, int channels) const;
    Padding padding(int field) const;
    void checkGeometry(const ConvGeometry& g) const;
    void setGeometry(LayerParams& params, const ConvGeometry& g) const;
    cv::Mat biasOrZeros(size_t slot, int count) const;
    void convolution();
    void depthwiseConvolution();
    void addConvolution(const ConvGeometry& g, int outChannels, int groups, const cv::Mat& netWeights,
                        int activationField);
    void fullyConnected();
    void pooling();
    void pad();
    void resizeBilinear();
    void batchMatMulOp();
    Value deconvolution(Value in, const std::vector<int>& inShape, const cv::Mat& weights, const cv::Mat& bias,
                        int strideH, int strideW, int outH, int outW);
    void transposeConvolution();
    void customOperator();

    // ---- Element-wise arithmetic, broadcasting and activations (net_elementwise.cpp)
    static bool isChannelVector(const std::vector<int>& small, const std::vector<int>& big);
    static BinaryOp binaryOpOf(int kind);
    std::vector<int> broadcastOf(int a, int b) const;
    void elementwise();
    Value nativeElementwise(int a, int b, int kind, const std::vector<int>& shape);
    Value withConstant(int x, int c, int kind, bool constantFirst);
    Value betweenTensors(int a, int b, int kind, bool swapped = false);
    void simpleActivation(const char* type);
    void relu();
    void prelu();
    void power(float exponent, float scale);

    // ---- Shapes, slicing, stacking and gathering (net_shapes.cpp)
    // One axis of a slice, resolved against its dimension.
    struct SliceAxis {
        int begin = 0, step = 1, count = 0;
        bool dropped = false;  // shrunk away from the output
    };
    Value inFileOrder(Value v, const std::vector<int>& shape);
    Value reshaped(Value v, const std::vector<int>& from, const std::vector<int>& to);
    void concatenation();
    std::vector<int> concatenatedShape(int axis) const;
    void reshape();
    void checkReshape() const;
    std::vector<int> requestedShape(std::vector<int> wanted) const;
    SliceAxis resolveSliceAxis(int dim, int begin, int end, int step, bool wholeBegin, bool wholeEnd,
                               bool shrink, bool offset) const;
    std::vector<SliceAxis> stridedSliceAxes() const;
    std::vector<SliceAxis> sliceAxes() const;
    std::vector<int> slicedShape(int target, const std::vector<SliceAxis>& axes) const;
    void sliceInto(int target, const std::vector<SliceAxis>& axes);
    int stackAxis(int field, int rankWithAxis) const;
    void pack();
    int checkedPackAxis() const;
    void cutIntoOutputs(int source, int axis, int parts, bool dropAxis);
    void unpack();
    void split();
    void gatherOp();
    std::pair<int, std::vector<int>> checkedGather() const;
    void transpose();
    void dequantize();

    // ---- Reductions and softmax (net_reductions.cpp)
    std::vector<int> reducedAxes(int rank) const;
    void reduce();
    void softmax(bool logarithm);

    // ---- Integers worked out from shapes, a pass before the layers (net_int_folding.cpp)
    void foldIntegerOperators();
    bool foldsToIntegers() const;
    void foldIntegers();
    void foldShape();
    void foldSlice(const std::vector<SliceAxis>& axes);
    void foldGather();
    std::vector<int> intConstant(int tensor) const;
    void setInts(int tensor, IntTensor folded);
    bool isIntTensor(int tensor) const;
    static std::vector<int> slicedInts(const std::vector<int>& values, const std::vector<int>& shape,
                                       const std::vector<SliceAxis>& axes);
    static std::vector<int> interleavedInts(const std::vector<std::vector<int>>& parts,
                                            const std::vector<int64_t>& inners, int64_t outer);
    std::vector<int> stackedInts(int axis, const std::vector<int>& shape) const;
    void concatenateInts();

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
    std::vector<bool> foldedOperators_;  // worked out by the first pass, skipped by the second
    int64_t ownLayerElements_ = 0;  // inputs and outputs of the layers computed element by element so far
    int64_t ownMultiplyAdds_ = 0;   // of the matrix products among them
};

}  // namespace kadrello::ml::net_building
