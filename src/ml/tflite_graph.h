#pragma once
// The parts of a .tflite file (the "TFL3" flatbuffer) that the net builder needs: the first subgraph's
// tensors with their constant data, its operators in execution order, and its inputs and outputs.
// Field numbers follow the published layout of the format.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ml/flat_table.h"

namespace kadrello::ml {

// Element types of a tensor as numbered by the format.
enum class TensorType : int8_t { Float32 = 0, Float16 = 1, Int32 = 2, UInt8 = 3, Int64 = 4, Int8 = 9 };

struct TfliteTensor {
    std::string name;
    std::vector<int> shape;
    int type = 0;
    // Constant data inside the file's bytes (size 0 for tensors computed at run time).
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool isConstant() const { return size > 0; }
};

struct TfliteOperator {
    int builtinCode = 0;
    std::string customCode;  // set for custom operators (builtin code 32)
    std::vector<int> inputs;   // tensor indices; -1 marks an omitted optional input
    std::vector<int> outputs;
    std::unique_ptr<FlatTable> options;  // builtin options table, absent when the file has none
    std::vector<uint8_t> customOptions;
};

struct TfliteGraph {
    std::vector<uint8_t> bytes;  // the file; tensors' constant data point into it
    std::vector<TfliteTensor> tensors;
    std::vector<TfliteOperator> operators;
    std::vector<int> inputs;
    std::vector<int> outputs;
};

// Parses the file's bytes; throws FlatFormatError when they are not a readable .tflite model.
std::unique_ptr<TfliteGraph> parseTflite(std::vector<uint8_t> bytes);

// The format's name of a builtin operator code ("CONV_2D"), or "BUILTIN_<n>" for an unknown number.
std::string builtinOperatorName(int code);

}  // namespace kadrello::ml
