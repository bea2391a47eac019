/*
 * Builds layers for reductions and softmax. reduce() takes its axes from a constant input, derives
 * the output shape from them and chooses between OpenCV's global pooling and a general layer in
 * the file's axis order. softmax() works along the file's last axis, with a scaling layer in front
 * when beta is not 1.
 */
#include "ml/net_building.h"

#include <algorithm>
#include <set>

#include "ml/model_error.h"
#include "ml/tensor_layout.h"

namespace kadrello::ml::net_building {

// Field numbers inside the options tables read here.
constexpr int kKeepDims = 0;
constexpr int kSoftmaxBeta = 0;

// The axes of the constant second input, each once, counted from the front.
std::vector<int> NetBuilder::reducedAxes(int rank) const {
    // The set drops duplicates and sorts: for rank 4, the axes -1, 3 and 1 become 1 and 3.
    std::set<int> axes;
    for (int a : intConstant(inputTensor(1))) {
        if (a < -rank || a >= rank) fail("the axis " + std::to_string(a) + " lies outside the tensor");
        axes.insert(a < 0 ? a + rank : a);
    }
    return {axes.begin(), axes.end()};
}

void NetBuilder::reduce() {
    const auto in = inputShape(0);
    const auto axes = reducedAxes(static_cast<int>(in.size()));
    std::vector<int> made;
    for (int i = 0; i < static_cast<int>(in.size()); ++i) {
        // The binary search relies on the sorted order reducedAxes() returns.
        const bool reduced = std::binary_search(axes.begin(), axes.end(), i);
        // Reducing axes 1 and 2 of 2×7×7×32 gives 2×32, or 2×1×1×32 when the dimensions are kept.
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
        // Pooling leaves both sides as 1; the reshape drops them when the declared output does.
        return setOutput(reshaped(v, {in[0], 1, 1, in[3]}, made));
    }
    const ReduceOp op = kind == code::Mean ? ReduceOp::Mean : kind == code::Sum ? ReduceOp::Sum
                        : kind == code::ReduceMax ? ReduceOp::Max : kind == code::ReduceMin ? ReduceOp::Min
                                                                                            : ReduceOp::Prod;
    LayerParams params;
    setReduce(params, op, axes);
    setOutput(fileOrderLayer(file_layer::kReduce, params, {inputTensor(0)}, made));
}

void NetBuilder::softmax(bool logarithm) {
    const auto in = inputShape(0);
    requireOutputShape(in);
    Value v = value(inputTensor(0));
    // The format's default for beta is 0, as for every float option it leaves out.
    const float beta = logarithm ? 1.0f : option<float>(kSoftmaxBeta, 0.0f);
    // Softmax of beta · x needs the factor applied beforehand; a beta of 0 makes all values equal.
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

}  // namespace kadrello::ml::net_building
