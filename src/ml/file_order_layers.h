#pragma once
// Layers that OpenCV's engine lacks, or has only for its own axis order: broadcasting arithmetic,
// reductions over any axes, strided slices, gathers and batched matrix products. Each one is told the
// file's shapes of its inputs and of its output when the net is built, reads its inputs in the file's
// element order (a 4-D tensor is held NCHW in the net, see tensor_layout.h), computes as the format
// means the operator, and writes its output back in the net's order.
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

namespace kadrello::ml {

// The layer type names, registered with OpenCV's layer factory by registerFileOrderLayers().
namespace file_layer {
constexpr const char* kBinary = "KadrelloBinary";
constexpr const char* kReduce = "KadrelloReduce";
constexpr const char* kStridedSlice = "KadrelloStridedSlice";
constexpr const char* kGather = "KadrelloGather";
constexpr const char* kBatchMatMul = "KadrelloBatchMatMul";
}  // namespace file_layer

enum class BinaryOp { Add, Sub, Mul, Div, Max, Min, SquaredDifference };
enum class ReduceOp { Sum, Max, Min, Mean, Prod };

// Safe to call many times and from many threads.
void registerFileOrderLayers();

// Sets `result` to the shape that NumPy's broadcasting makes of two shapes; false when they do not
// broadcast.
bool broadcastShape(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>& result);

// Parameters of the layers above. `inputShapes` are the file's shapes of the layer's inputs in order.
void setShapes(cv::dnn::LayerParams& params, const std::vector<std::vector<int>>& inputShapes,
               const std::vector<int>& outputShape);
void setBinary(cv::dnn::LayerParams& params, BinaryOp op);
void setReduce(cv::dnn::LayerParams& params, ReduceOp op, const std::vector<int>& fileAxes);
// Per file axis: the first index, the step (not 0) and the count taken.
void setStridedSlice(cv::dnn::LayerParams& params, const std::vector<int>& begin, const std::vector<int>& step,
                     const std::vector<int>& count);
void setGather(cv::dnn::LayerParams& params, int fileAxis, const std::vector<int>& indices);
void setBatchMatMul(cv::dnn::LayerParams& params, bool adjointA, bool adjointB);

}  // namespace kadrello::ml
