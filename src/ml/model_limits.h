#pragma once
// How much one model may hold and compute. A .tflite file of a few hundred bytes can declare tensors
// of gigabytes and chains of operators over them; every tensor alone may be within its own limit while
// the model together takes gigabytes and minutes. So the whole model is measured from its declared
// shapes when it loads, before anything of its size is allocated, and refused beyond these limits.
// They leave a wide margin for the models a studio uses (measured in the model tests): the shipped
// segmenter and face landmark models, pair models on 512 × 512 inputs and ResNet-sized networks.
#include <cstdint>
#include <string>

#include "ml/tflite_graph.h"

namespace kadrello::ml {

struct ModelFigures {
    int64_t heldBytes = 0;        // every tensor of the graph at once, as the net holds it (4-byte values),
                                  // a constant once more for every further operator that takes it
    int64_t elementsTouched = 0;  // per operator, the elements of its inputs and outputs, summed
    int64_t multiplyAdds = 0;     // of the convolutions, dense layers and matrix products, and the window
                                  // reads of the poolings
};

inline constexpr int64_t kMaxHeldBytes = int64_t(1) << 30;
inline constexpr int64_t kMaxElementsTouched = int64_t(1) << 31;
inline constexpr int64_t kMaxMultiplyAdds = int64_t(1) << 37;
// The layers the model layer computes itself, element by element in the file's order (broadcasting
// arithmetic, reductions over any axes, slices, gathers, matrix products), run some hundred times
// slower per element than OpenCV's own and far slower still under the sanitizers of the fuzz runs:
// their inputs and outputs together get a budget of their own.
inline constexpr int64_t kMaxElementsInOwnLayers = int64_t(1) << 24;
// Their matrix products have a budget of multiply-adds too: a product of 2300 × 2300 matrices stays
// within every figure above and takes 16 s there.
inline constexpr int64_t kMaxMultiplyAddsInOwnProducts = int64_t(1) << 31;

// The figures of the graph's declared shapes (saturating at the largest int64).
ModelFigures measureModel(const TfliteGraph& graph);

// Throws ModelError naming `fileName`, the figure and its limit when the graph exceeds a limit.
void checkModelLimits(const TfliteGraph& graph, const std::string& fileName);

}  // namespace kadrello::ml
