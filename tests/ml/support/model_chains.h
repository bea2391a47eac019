#pragma once
// Models of many operators on one shape, for the tests and benchmarks of the model limits: header-only
// like tiny_tflite.h.
#include "ml/support/tiny_tflite.h"

namespace kadrello::test {

// in → each of `ops` in a chain, all of `shape` (a MAXIMUM takes a scalar 0 beside it).
inline TinyTflite chainOf(const std::vector<int>& ops, const std::vector<int>& shape) {
    TinyTflite m;
    const int in = m.tensor("in", shape);
    int last = in;
    for (size_t k = 0; k < ops.size(); ++k) {
        const int next = m.tensor("t" + std::to_string(k), shape);
        if (ops[k] == op::Maximum) m.addOperator(ops[k], {last, m.floatConstant("c" + std::to_string(k), {1}, {0.0f})}, {next});
        else m.addOperator(ops[k], {last}, {next});
        last = next;
    }
    m.setInputs({in});
    m.setOutputs({last});
    return m;
}

// `count` MEANs over rows and columns of one 1 × side × side × 1 input: each touches the input, its
// two axes and one result, and holds little.
inline TinyTflite fanOutOfMeans(int count, int side = 1024) {
    TinyTflite m;
    const int in = m.tensor("in", {1, side, side, 1});
    const int axes = m.intConstant("axes", {2}, {1, 2});
    std::vector<int> results;
    for (int k = 0; k < count; ++k) {
        results.push_back(m.tensor("mean" + std::to_string(k), {1, 1}));
        m.addOperator(op::Mean, {in, axes}, {results.back()});
    }
    m.setInputs({in});
    m.setOutputs(results);
    return m;
}

}  // namespace kadrello::test
