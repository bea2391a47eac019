/*
 * Runs operators in the file's element order inside a net that holds 4-D tensors in another order.
 * While the net is built, the setters store shapes and operator settings in the layer parameters,
 * and the layer constructors read the same keys back. At run time the common base checks the
 * element counts, brings the inputs to file order, lets the subclass compute and writes the result
 * back in net order. Broadcasting, reduction, slicing and the batch loop share one index walk and
 * differ mainly in the strides they give it. The layers must be registered before a net is built
 * from their type names.
 */
#include "ml/file_order_layers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

#include <opencv2/dnn/shape_utils.hpp>

#include "ml/tensor_layout.h"
#include "ml/tensor_shape.h"

namespace kadrello::ml {
namespace {

using cv::dnn::DictValue;
using cv::dnn::LayerParams;

// The flat distance between neighbours on each axis, the last axis being the densest: {2, 3, 4}
// gives {12, 4, 1}. An empty shape gives an empty list.
std::vector<int64_t> stridesOf(const std::vector<int>& shape) {
    std::vector<int64_t> strides(shape.size(), 1);
    for (int i = static_cast<int>(shape.size()) - 2; i >= 0; --i) strides[i] = strides[i + 1] * shape[i + 1];
    return strides;
}

// The count has a key of its own because an empty list is stored without its values; ints() then
// sees 0 and does not look for them.
void setInts(LayerParams& params, const std::string& key, const std::vector<int>& values) {
    params.set(key + "_count", static_cast<int>(values.size()));
    if (!values.empty()) params.set(key, DictValue::arrayInt(values.data(), static_cast<int>(values.size())));
}

// A missing count reads as an empty list. A count without values fails in get(), and one that
// disagrees with the stored values fails in the assertion.
std::vector<int> ints(const LayerParams& params, const std::string& key) {
    const int count = params.get<int>(key + "_count", 0);
    std::vector<int> values(count);
    if (count == 0) return values;
    const DictValue& stored = params.get(key);
    CV_Assert(stored.size() == count);
    for (int i = 0; i < count; ++i) values[i] = stored.get<int>(i);
    return values;
}

// The shape the net gives a tensor: NCHW for 4-D ones; at least two axes, as OpenCV's blobs have.
std::vector<int> memoryShape(const std::vector<int>& fileShape) {
    // Leading ones leave the element count as it was, which is all that is compared later: {5}
    // becomes {1, 5}.
    std::vector<int> shape = netShape(fileShape);
    while (shape.size() < 2) shape.insert(shape.begin(), 1);
    return shape;
}

// An operand as the operators see it. It owns a copy of the elements, so computing never touches
// the net's blobs.
struct Tensor {
    std::vector<int> shape;  // the file's
    std::vector<float> data; // in the file's order
};

// Copies a blob out in file order. Only the element count is held against the file's shape,
// because the blob may have other axes or extra leading ones.
Tensor readFileOrder(const cv::Mat& blob, const std::vector<int>& shape) {
    CV_Assert(blob.type() == CV_32F && blob.isContinuous() && int64_t(blob.total()) == elementCount(shape));
    Tensor t{shape, {}};
    const auto* begin = blob.ptr<float>();
    // Other ranks are held in the file's order already, so a straight copy is enough.
    if (shape.size() != 4) {
        t.data.assign(begin, begin + blob.total());
        return t;
    }
    const auto net = netShape(shape);
    // A header over the blob's memory with the net's axes, without a copy. The cast is there
    // because cv::Mat takes only a non-const pointer.
    const cv::Mat held(4, net.data(), CV_32F, const_cast<float*>(begin));
    const cv::Mat file = toFileLayout(held);
    t.data.assign(file.ptr<float>(), file.ptr<float>() + file.total());
    return t;
}

// The reverse of readFileOrder. The elements are copied into the blob's existing memory: assigning
// a new matrix to `blob` would only change the header and leave the net's output unfilled.
void writeNetOrder(const Tensor& t, cv::Mat& blob) {
    CV_Assert(blob.type() == CV_32F && int64_t(blob.total()) == elementCount(t.shape));
    if (t.shape.size() != 4) {
        std::copy(t.data.begin(), t.data.end(), blob.ptr<float>());
        return;
    }
    const cv::Mat file(4, t.shape.data(), CV_32F, const_cast<float*>(t.data.data()));
    const cv::Mat net = toNetLayout(file);
    std::copy(net.ptr<float>(), net.ptr<float>() + net.total(), blob.ptr<float>());
}

// The common frame: shapes in, one output, computed in the file's order.
class FileOrderLayer : public cv::dnn::Layer {
public:
    // Reads what setShapes stored. Without an input count the list stays empty, and the subclass
    // constructors then refuse it by their check of the number of inputs.
    explicit FileOrderLayer(const LayerParams& params) : cv::dnn::Layer(params) {
        const int inputs = params.get<int>("input_count", 0);
        for (int i = 0; i < inputs; ++i) inputShapes_.push_back(ints(params, "in" + std::to_string(i)));
        outputShape_ = ints(params, "out");
    }

    // The output shape comes from the parameters, not from the inputs, so a net built for one set
    // of shapes cannot take inputs of another size. Axes are not compared, since the net's order
    // differs from the file's.
    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        CV_Assert(inputs.size() == inputShapes_.size());
        for (size_t i = 0; i < inputs.size(); ++i)
            CV_Assert(cv::dnn::total(inputs[i]) == elementCount(inputShapes_[i]));
        outputs.assign(1, memoryShape(outputShape_));
        // False tells OpenCV that the layer does not ask to work in place.
        return false;
    }

    void forward(cv::InputArrayOfArrays inputArrays, cv::OutputArrayOfArrays outputArrays,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs, outputs;
        inputArrays.getMatVector(inputs);
        outputArrays.getMatVector(outputs);
        CV_Assert(inputs.size() == inputShapes_.size() && outputs.size() == 1);
        std::vector<Tensor> in;
        // The stored file shapes, not the blobs' own, decide how the elements are read.
        for (size_t i = 0; i < inputs.size(); ++i) in.push_back(readFileOrder(inputs[i], inputShapes_[i]));
        Tensor out{outputShape_, std::vector<float>(elementCount(outputShape_))};
        compute(in, out);
        writeNetOrder(out, outputs[0]);
    }

protected:
    // Fills out.data, which arrives zeroed and sized for the output shape. Inputs and output are
    // both in file order here.
    virtual void compute(const std::vector<Tensor>& in, Tensor& out) const = 0;

    std::vector<std::vector<int>> inputShapes_;
    std::vector<int> outputShape_;
};

// Visits every index of `shape` in order, with the flat offsets of two broadcast operands.
void forEachBroadcast(const std::vector<int>& shape, const std::vector<int64_t>& strideA,
                      const std::vector<int64_t>& strideB, const std::function<void(int64_t, int64_t, int64_t)>& visit) {
    const size_t rank = shape.size();
    std::vector<int> index(rank, 0);
    int64_t a = 0, b = 0;
    const int64_t count = elementCount(shape);
    for (int64_t n = 0; n < count; ++n) {
        visit(n, a, b);
        // Counts up like an odometer: the last axis advances, and when it is full its whole travel
        // is taken back and the axis to its left advances. For shape {2, 3} and strides {0, 1} the
        // offset runs 0, 1, 2, 0, 1, 2.
        for (int i = static_cast<int>(rank) - 1; i >= 0; --i) {
            a += strideA[i];
            b += strideB[i];
            if (++index[i] < shape[i]) break;
            a -= strideA[i] * shape[i];
            b -= strideB[i] * shape[i];
            index[i] = 0;
        }
    }
}

// Strides of `shape` right-aligned against `full`, zero where the operand is broadcast.
std::vector<int64_t> broadcastStrides(const std::vector<int>& shape, const std::vector<int>& full) {
    // Axes that `shape` lacks at the front keep stride 0, so the same elements are read again
    // along them. `full` must have at least as many axes as `shape`, or the unsigned offset below
    // wraps.
    std::vector<int64_t> strides(full.size(), 0);
    const auto own = stridesOf(shape);
    const size_t offset = full.size() - shape.size();
    // {3, 1} against {2, 3, 4} gives {0, 1, 0}.
    for (size_t i = 0; i < shape.size(); ++i) strides[offset + i] = shape[i] == 1 ? 0 : own[i];
    return strides;
}

// Plain float arithmetic: dividing by 0 gives an infinity or NaN, not an error. Max and Min return
// `a` when either operand is NaN.
float applyBinary(BinaryOp op, float a, float b) {
    switch (op) {
        case BinaryOp::Add: return a + b;
        case BinaryOp::Sub: return a - b;
        case BinaryOp::Mul: return a * b;
        case BinaryOp::Div: return a / b;
        case BinaryOp::Max: return std::max(a, b);
        case BinaryOp::Min: return std::min(a, b);
        case BinaryOp::SquaredDifference: return (a - b) * (a - b);
    }
    // Reached only when the stored number matches no BinaryOp.
    return 0.0f;
}

// Elementwise arithmetic on two broadcast inputs. Their order matters: the first is the left side
// of Sub and Div.
class BinaryLayer : public FileOrderLayer {
public:
    explicit BinaryLayer(const LayerParams& params)
        : FileOrderLayer(params), op_(static_cast<BinaryOp>(params.get<int>("op"))) {
        CV_Assert(inputShapes_.size() == 2);
    }
    static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) { return cv::makePtr<BinaryLayer>(params); }

private:
    void compute(const std::vector<Tensor>& in, Tensor& out) const override {
        // The output shape drives the walk, so it must be the one broadcastShape gives for the
        // inputs: {3} and {2, 1} need {2, 3}.
        const auto sa = broadcastStrides(in[0].shape, out.shape);
        const auto sb = broadcastStrides(in[1].shape, out.shape);
        const float* a = in[0].data.data();
        const float* b = in[1].data.data();
        forEachBroadcast(out.shape, sa, sb, [&](int64_t n, int64_t ia, int64_t ib) {
            out.data[n] = applyBinary(op_, a[ia], b[ib]);
        });
    }
    BinaryOp op_;
};

// Folds the input along the given axes. The axes index the file's shape directly, so they must be
// counted from 0 and not from the end.
class ReduceLayer : public FileOrderLayer {
public:
    explicit ReduceLayer(const LayerParams& params)
        : FileOrderLayer(params), op_(static_cast<ReduceOp>(params.get<int>("op"))), axes_(ints(params, "axes")) {
        CV_Assert(inputShapes_.size() == 1);
    }
    static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) { return cv::makePtr<ReduceLayer>(params); }

private:
    void compute(const std::vector<Tensor>& in, Tensor& out) const override {
        const auto& shape = in[0].shape;
        // The kept shape has 1 on the reduced axes; each input element goes to the cell it projects on.
        std::vector<int> kept = shape;
        for (int a : axes_) kept[a] = 1;
        // For input {2, 3} reduced over axis 1 the kept shape is {2, 1} with strides {1, 0}:
        // elements 0 to 2 fall in cell 0 and 3 to 5 in cell 1. Cells are flat offsets, so the
        // output may keep the reduced axes as 1 or drop them.
        const auto keptStrides = broadcastStrides(kept, shape);
        std::vector<int64_t> none(shape.size(), 0);
        // The neutral value of each operator, so that the first element of a cell needs no special
        // case.
        const float start = op_ == ReduceOp::Max ? -std::numeric_limits<float>::infinity()
                            : op_ == ReduceOp::Min ? std::numeric_limits<float>::infinity()
                            : op_ == ReduceOp::Prod ? 1.0f : 0.0f;
        std::fill(out.data.begin(), out.data.end(), start);
        const float* x = in[0].data.data();
        forEachBroadcast(shape, keptStrides, none, [&](int64_t n, int64_t cell, int64_t) {
            float& acc = out.data[cell];
            switch (op_) {
                case ReduceOp::Max: acc = std::max(acc, x[n]); break;
                case ReduceOp::Min: acc = std::min(acc, x[n]); break;
                case ReduceOp::Prod: acc *= x[n]; break;
                // Sum and Mean both add here; Mean is divided after the walk.
                default: acc += x[n]; break;
            }
        });
        if (op_ != ReduceOp::Mean) return;
        // Each cell took in the same number of elements, 6 / 2 = 3 for input {2, 3} over axis 1.
        // The lower bound of 1 keeps the integer division defined when the kept shape holds no
        // elements.
        const float perCell = static_cast<float>(elementCount(shape) / std::max<int64_t>(1, elementCount(kept)));
        for (float& v : out.data) v /= perCell;
    }
    ReduceOp op_;
    std::vector<int> axes_;
};

// Takes a regular grid of elements. Begin, step and count need one entry per input axis, with
// begin already a real index; a negative step walks backwards from it.
class StridedSliceLayer : public FileOrderLayer {
public:
    explicit StridedSliceLayer(const LayerParams& params)
        : FileOrderLayer(params), begin_(ints(params, "begin")), step_(ints(params, "step")),
          count_(ints(params, "count")) {
        CV_Assert(inputShapes_.size() == 1 && begin_.size() == inputShapes_[0].size() &&
                  step_.size() == begin_.size() && count_.size() == begin_.size());
    }
    static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) { return cv::makePtr<StridedSliceLayer>(params); }

private:
    void compute(const std::vector<Tensor>& in, Tensor& out) const override {
        const auto strides = stridesOf(in[0].shape);
        std::vector<int64_t> stepStrides(strides.size());
        // A slice is a walk with scaled strides from one fixed element. Shape {2, 4} with begin
        // {0, 3}, step {1, -2} and count {2, 2} reads elements 3, 1, 7, 5.
        int64_t first = 0;
        for (size_t i = 0; i < strides.size(); ++i) {
            first += begin_[i] * strides[i];
            stepStrides[i] = step_[i] * strides[i];
        }
        std::vector<int64_t> none(strides.size(), 0);
        const float* x = in[0].data.data();
        // The counts drive the walk, not the output shape, so the output may drop axes of count 1
        // as long as its element count is the product of the counts.
        forEachBroadcast(count_, stepStrides, none,
                         [&](int64_t n, int64_t from, int64_t) { out.data[n] = x[first + from]; });
    }
    std::vector<int> begin_, step_, count_;
};

// Picks slices along one axis in the order of the index list; a repeated index copies its slice
// again. The axis and the indices must lie within the input's shape.
class GatherLayer : public FileOrderLayer {
public:
    explicit GatherLayer(const LayerParams& params)
        : FileOrderLayer(params), axis_(params.get<int>("axis")), indices_(ints(params, "indices")) {
        CV_Assert(inputShapes_.size() == 1);
    }
    static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) { return cv::makePtr<GatherLayer>(params); }

private:
    void compute(const std::vector<Tensor>& in, Tensor& out) const override {
        const auto& shape = in[0].shape;
        // The axes before the chosen one make the outer blocks, those after it make runs that lie
        // together in memory. Shape {2, 3, 4}, axis 1 and indices {2, 0} copy runs of 4 from
        // offsets 8, 0, 20 and 12.
        const int64_t outer = elementCount({shape.begin(), shape.begin() + axis_});
        const int64_t inner = elementCount({shape.begin() + axis_ + 1, shape.end()});
        float* o = out.data.data();
        for (int64_t i = 0; i < outer; ++i)
            for (int index : indices_) {
                const float* from = in[0].data.data() + (i * shape[axis_] + index) * inner;
                // The write position moves on by one run per copy, so the output is filled front
                // to back without an index of its own.
                o = std::copy(from, from + inner, o);
            }
    }
    int axis_;
    std::vector<int> indices_;
};

// Multiplies matrices held in the last two axes, over broadcast batch axes in front. Both inputs
// and the output need at least two axes.
class BatchMatMulLayer : public FileOrderLayer {
public:
    explicit BatchMatMulLayer(const LayerParams& params)
        : FileOrderLayer(params), adjointA_(params.get<bool>("adj_x", false)), adjointB_(params.get<bool>("adj_y", false)) {
        CV_Assert(inputShapes_.size() == 2);
    }
    static cv::Ptr<cv::dnn::Layer> create(LayerParams& params) { return cv::makePtr<BatchMatMulLayer>(params); }

private:
    static std::vector<int> batchOf(const std::vector<int>& shape) { return {shape.begin(), shape.end() - 2}; }

    void compute(const std::vector<Tensor>& in, Tensor& out) const override {
        const auto& a = in[0].shape;
        const auto& b = in[1].shape;
        const int rows = out.shape[out.shape.size() - 2], cols = out.shape.back();
        // The length summed over: the stored rows of the first matrix when it is transposed, else
        // its columns.
        const int depth = adjointA_ ? a[a.size() - 2] : a.back();
        const auto batch = batchOf(out.shape);
        // These strides count whole matrices, not elements, so the offsets are multiplied by the
        // matrix sizes below. A batch axis of length 1 reuses its matrix along that axis.
        const auto sa = broadcastStrides(batchOf(a), batch);
        const auto sb = broadcastStrides(batchOf(b), batch);
        const int64_t matrixA = int64_t(a[a.size() - 2]) * a.back(), matrixB = int64_t(b[b.size() - 2]) * b.back();
        forEachBroadcast(batch, sa, sb, [&](int64_t n, int64_t ia, int64_t ib) {
            const float* x = in[0].data.data() + ia * matrixA;
            const float* y = in[1].data.data() + ib * matrixB;
            float* z = out.data.data() + n * rows * cols;
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c) {
                    // Summed in double and narrowed once, which keeps rounding from building up
                    // over a long depth.
                    double sum = 0;
                    // A transposed operand is read with its indices swapped instead of being
                    // copied. A first matrix stored as 2 × 3 and transposed has 3 rows and depth
                    // 2, so r = 1, k = 1 reads x[4].
                    for (int k = 0; k < depth; ++k)
                        sum += double(adjointA_ ? x[k * rows + r] : x[r * depth + k]) *
                               (adjointB_ ? y[c * depth + k] : y[k * cols + c]);
                    z[r * cols + c] = static_cast<float>(sum);
                }
        });
    }
    bool adjointA_, adjointB_;
};

}  // namespace

// A caller that arrives during the first registration waits for it, so the layers are there on
// every normal return.
void registerFileOrderLayers() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer(file_layer::kBinary, BinaryLayer::create);
        cv::dnn::LayerFactory::registerLayer(file_layer::kReduce, ReduceLayer::create);
        cv::dnn::LayerFactory::registerLayer(file_layer::kStridedSlice, StridedSliceLayer::create);
        cv::dnn::LayerFactory::registerLayer(file_layer::kGather, GatherLayer::create);
        cv::dnn::LayerFactory::registerLayer(file_layer::kBatchMatMul, BatchMatMulLayer::create);
    });
}

// Compares the shapes from their last axes: {4, 1, 3} and {2, 1} give {4, 2, 3}. `result` is
// overwritten before the inputs are read, so it must be neither of them; after false it is only
// partly filled.
bool broadcastShape(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>& result) {
    const size_t rank = std::max(a.size(), b.size());
    result.assign(rank, 1);
    for (size_t i = 0; i < rank; ++i) {
        const int da = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
        const int db = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
        if (da != db && da != 1 && db != 1) return false;
        // Taking the other length beside a 1, rather than the larger one, keeps empty axes empty:
        // 0 with 1 gives 0.
        result[i] = da == 1 ? db : da;
    }
    return true;
}

// Needed for each of these layers besides its own setter, since the base constructor reads the
// shapes from here.
void setShapes(LayerParams& params, const std::vector<std::vector<int>>& inputShapes, const std::vector<int>& outputShape) {
    params.set("input_count", static_cast<int>(inputShapes.size()));
    for (size_t i = 0; i < inputShapes.size(); ++i) setInts(params, "in" + std::to_string(i), inputShapes[i]);
    setInts(params, "out", outputShape);
}

// The enum's number is what is stored, and the layer casts it back.
void setBinary(LayerParams& params, BinaryOp op) { params.set("op", static_cast<int>(op)); }

// The axes refer to the file's shape, also for a 4-D tensor that the net holds in another order.
void setReduce(LayerParams& params, ReduceOp op, const std::vector<int>& fileAxes) {
    params.set("op", static_cast<int>(op));
    setInts(params, "axes", fileAxes);
}

void setStridedSlice(LayerParams& params, const std::vector<int>& begin, const std::vector<int>& step,
                     const std::vector<int>& count) {
    setInts(params, "begin", begin);
    setInts(params, "step", step);
    setInts(params, "count", count);
}

void setGather(LayerParams& params, int fileAxis, const std::vector<int>& indices) {
    params.set("axis", fileAxis);
    setInts(params, "indices", indices);
}

// For the real numbers handled here the adjoint is the plain transpose. The layer takes a missing
// flag as false.
void setBatchMatMul(LayerParams& params, bool adjointA, bool adjointB) {
    params.set("adj_x", adjointA);
    params.set("adj_y", adjointB);
}

}  // namespace kadrello::ml
