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
                                  // a constant once more for every further operator that takes it, and
                                  // the working buffers below
    int64_t workingBytes = 0;     // what OpenCV's layers allocate beyond the tensors (see below), within heldBytes
    int64_t elementsTouched = 0;  // per operator, the elements of its inputs and outputs, summed
    int64_t multiplyAdds = 0;     // of the convolutions, dense layers and matrix products, and the window
                                  // reads of the poolings
    int64_t work = 0;             // the processor time of one run, in multiply-adds of a convolution (below)
};

// Working memory no declared tensor shows, which the one-thread trial cannot see either:
// - a transposed convolution (OpenCV's Deconvolution) keeps, for the life of the net, a column buffer
//   of (output channels · kernel height · kernel width) × (input height · input width) values, unless
//   its kernel is 1 × 1 with stride 1: a 64 × 64 kernel on a 512 × 512 input takes 4 GiB;
// - a softmax keeps the input's shape with its axis taken down to 1;
// - a convolution packs stripes of 24 output pixels of its whole kernel window ((24 · kernel height ·
//   kernel width · input channels per group + 24 · 32) values each) for the time it runs: two per task
//   on every thread when its output plane has at least 4 stripes per thread, else one per task on one
//   task per block of 4 output channels. Counted for kCountedThreads threads (the program runs OpenCV
//   on every core, the trial on one), the largest of them once, since one layer runs at a time. The
//   count is fixed rather than this machine's, so that a file is refused or accepted alike on every
//   machine.
// The other layers the reader builds (pooling, resizing, padding, element-wise arithmetic, matrix
// products, concatenation, permutes and slices) work in their outputs or in buffers of a few rows;
// the layers the reader computes itself copy their operands once and have a budget of their own
// (kMaxElementsInOwnLayers).
inline constexpr int64_t kCountedThreads = 16;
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

// The work of one run, counted so that a file's verdict cannot depend on how busy the machine is when
// it is tried: every operator's multiply-adds (a pooling's window reads among them) and the elements it
// touches, each weighted by what it costs on one thread beside a multiply-add of a plain convolution
// (bench/ml/work_bench measures each kind at the bound, with OpenCV's x86 kernels on a busy machine: a
// convolution does some 15 to 23 billion multiply-adds a second, a depthwise one 1.6 to 3.3, a pooling
// reads 2.5 to 3.6 billion values, a MEAN some 1 billion elements, the model layer's own matrix product
// 0.18 billion multiply-adds). At the bound the trial's load and two runs take at most 3.5 s of
// processor time, a third of its limit of 10 s, which stays as a backstop: no file can sit near it. The
// shipped models take 2 % of it, a ResNet-18 pair model on 512 × 512 30 %.
inline constexpr int64_t kWorkPerDepthwiseMultiplyAdd = 16;
inline constexpr int64_t kWorkPerWindowRead = 10;
inline constexpr int64_t kWorkPerElementTouched = 24;
inline constexpr int64_t kWorkPerOwnMultiplyAdd = 128;  // BATCH_MATMUL, computed by the model layer itself
inline constexpr int64_t kMaxWork = int64_t(1) << 35;

// The figures of the graph's declared shapes (saturating at the largest int64).
ModelFigures measureModel(const TfliteGraph& graph);

// Throws ModelError (ModelFault::tooLarge) naming `fileName`, the figure and its limit when the graph
// exceeds a limit.
void checkModelLimits(const TfliteGraph& graph, const std::string& fileName);

}  // namespace kadrello::ml
