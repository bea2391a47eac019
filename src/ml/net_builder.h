#pragma once
// Builds an OpenCV dnn net, layer by layer, from a parsed .tflite graph.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>

#include "ml/tflite_graph.h"

namespace kadrello::ml {

struct BuiltNet {
    cv::dnn::Net net;
    std::vector<std::string> inputNames;   // per graph input, the name the net's input carries
    std::vector<std::string> outputLayers; // per graph output, the layer that computes it
    int64_t elementsInOwnLayers = 0;       // inputs and outputs of the layers computed element by element
};

// Throws ModelError naming `fileName` (and the operator) for an operator or a use of one that the
// reader does not support.
BuiltNet buildNet(const TfliteGraph& graph, const std::string& fileName);

}  // namespace kadrello::ml
