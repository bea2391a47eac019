#pragma once
// Writes small .tflite files (raw flatbuffers tables, file identifier "TFL3") for the tests, field by
// field as the format lays them out, so the reader is checked against files it did not write.
#include <cstdint>
#include <string>
#include <vector>

namespace kadrello::test {

// Builtin operator codes and option-table numbers of the format used by the tests.
namespace op {
enum : int {
    Add = 0, AveragePool2d = 1, Concatenation = 2, Conv2d = 3, DepthwiseConv2d = 4, Dequantize = 6,
    FullyConnected = 9, Gather = 36, Logistic = 14, MaxPool2d = 17, Mul = 18, Relu = 19, ReluN1To1 = 20,
    Relu6 = 21, Reshape = 22, ResizeBilinear = 23, Softmax = 25, Tanh = 28, Custom = 32, Pad = 34,
    Transpose = 39, Mean = 40, Sub = 41, Squeeze = 43, Prelu = 54, TransposeConv = 67, LeakyRelu = 98,
    HardSwish = 117,
};
}

// One scalar field of an options table.
struct OptionField {
    enum Kind { Byte, Int, Float };
    int index;
    Kind kind;
    double value;
};

struct Options {
    int unionType = 0;  // the builtin_options_type of the operator
    std::vector<OptionField> fields;
};

class TinyTflite {
public:
    enum Type : int8_t { Float32 = 0, Float16 = 1, Int32 = 2 };

    // A tensor computed at run time (or a graph input).
    int tensor(const std::string& name, const std::vector<int>& shape);
    int floatConstant(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values);
    // Stored as float16 (values are rounded to the nearest float16).
    int halfConstant(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values);
    int intConstant(const std::string& name, const std::vector<int>& shape, const std::vector<int32_t>& values);

    void addOperator(int builtinCode, const std::vector<int>& inputs, const std::vector<int>& outputs,
                     const Options& options = {});
    void addCustomOperator(const std::string& customCode, const std::vector<int>& inputs,
                           const std::vector<int>& outputs, const std::vector<uint8_t>& customOptions);

    void setInputs(const std::vector<int>& tensors) { inputs_ = tensors; }
    void setOutputs(const std::vector<int>& tensors) { outputs_ = tensors; }

    // When true, the operator code goes only into the old one-byte field, as older converters wrote it.
    void useDeprecatedCodesOnly(bool value) { deprecatedOnly_ = value; }

    std::vector<uint8_t> bytes() const;

private:
    struct Tensor {
        std::string name;
        std::vector<int> shape;
        int8_t type;
        int buffer;
    };
    struct Operator {
        int codeIndex;
        std::vector<int> inputs, outputs;
        Options options;
        std::vector<uint8_t> customOptions;
        bool hasOptions;
    };
    struct Code {
        int builtin;
        std::string custom;
    };
    int addBuffer(std::vector<uint8_t> data);
    int codeIndex(int builtin, const std::string& custom);
    int addTensor(const std::string& name, const std::vector<int>& shape, int8_t type, int buffer);

    std::vector<std::vector<uint8_t>> buffers_{{}};  // buffer 0 is the format's empty sentinel
    std::vector<Tensor> tensors_;
    std::vector<Operator> operators_;
    std::vector<Code> codes_;
    std::vector<int> inputs_, outputs_;
    bool deprecatedOnly_ = false;
};

}  // namespace kadrello::test
