#pragma once
// Networks of the grouping's face-recognition type as dlib's bytes, for the tests, the benchmarks and
// the fuzz seeds. The type's construction, forward pass and serialisation are compiled once, in
// grouping_descriptor.cpp: each further file that instantiates them costs the compiler gigabytes (and
// many more with the sanitizers' instrumentation), so everything else reaches them through here.
#include <cstddef>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace kadrello::batch {

// A layer's parameters cut to fewer values than dlib made: `values` must be smaller than they were.
struct ParameterCut {
    enum Layer {
        descriptor,        // the top fully connected layer, 128 × 256 weights
        imageConvolution,  // the convolution next to the input, 32 × 3 × 7 × 7 weights and 32 biases
    } layer;
    std::size_t values;
};

// The bytes of a network as dlib writes it before its first pass: layers without parameters.
std::string unpassedNetworkBytes();

// The bytes of a network after one forward pass over `chipRgb` (150 × 150, 8-bit RGB) made its
// parameters, which are random: the same on every call. With `cut`, that layer's parameters are then
// cut short, which dlib writes as it finds them.
std::string passedNetworkBytes(const cv::Mat& chipRgb, std::optional<ParameterCut> cut = {});

// passedNetworkBytes(chipRgb) with every weight of the top layer, whose outputs are the descriptor, set
// to `weight`: NaN or an infinity make every descriptor hold values that are not finite, zero makes
// every descriptor zero, and one makes each of its 128 values the sum of what the layer below gives.
std::string passedNetworkBytesWithDescriptorWeights(const cv::Mat& chipRgb, float weight);

// Reads `bytes` into a network of the type as dlib alone does, with no check before; throws what dlib
// throws. For the files that are known sound: a damaged one may crash it.
void deserializeUnchecked(const std::string& bytes);

}  // namespace kadrello::batch
