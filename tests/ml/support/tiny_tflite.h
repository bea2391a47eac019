/*
 * Collects a graph in plain vectors and turns it into file bytes in one go. The caller adds
 * tensors and constants, passes the indices it gets back to addOperator or addCustomOperator,
 * names the graph's inputs and outputs, and then calls bytes(). Tensors refer to buffers, and
 * operators to codes and tensors, by position in these vectors, so entries are appended and never
 * moved or removed. The graph is not checked for sense, which lets tests write models a reader
 * must refuse.
 */
#pragma once
// Writes small .tflite files (raw flatbuffers tables, file identifier "TFL3") for the tests, field by
// field as the format lays them out, so the reader is checked against files it did not write.
// Header-only, so that the tests of other subsystems can write models too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <opencv2/core.hpp>

namespace kadrello::test {

// Builtin operator codes and option-table numbers of the format used by the tests.
namespace op {
// Each code here is below 127, so it also fits the old signed one-byte field that bytes() fills.
enum : int {
    Add = 0, AveragePool2d = 1, Concatenation = 2, Conv2d = 3, DepthwiseConv2d = 4, Dequantize = 6,
    FullyConnected = 9, Gather = 36, Logistic = 14, MaxPool2d = 17, Mul = 18, Relu = 19, ReluN1To1 = 20,
    Relu6 = 21, Reshape = 22, ResizeBilinear = 23, Softmax = 25, Tanh = 28, Custom = 32, Pad = 34,
    Transpose = 39, Mean = 40, Sub = 41, Squeeze = 43, Prelu = 54, TransposeConv = 67, LeakyRelu = 98,
    HardSwish = 117, Div = 42, StridedSlice = 45, Exp = 47, Split = 49, LogSoftmax = 50, Maximum = 55,
    Minimum = 57, Neg = 59, Slice = 65, Sum = 74, Sqrt = 75, Rsqrt = 76, Shape = 77, ReduceMax = 82,
    Pack = 83, Unpack = 88, SquaredDifference = 99, BatchMatmul = 126,
};
}

// builtin_options_type values of the options tables the tests write.
namespace options {
// These number the options tables, not the operators: a convolution is operator 3 but options type
// 1. Mixing the two enums up compiles without complaint, as both are plain ints.
enum : int {
    Conv2d = 1, DepthwiseConv2d = 2, Pool2d = 5, FullyConnected = 8, Softmax = 9, Add = 11, Mul = 21, Gather = 23, Reducer = 27, Sub = 28, Div = 29,
    StridedSlice = 32, Split = 35, Pack = 59, Unpack = 64, BatchMatMul = 101,
};
}

// One scalar field of an options table.
struct OptionField {
    // Chooses the width bytes() stores the value with: one byte for enums and booleans, four bytes
    // for Int and Float. The double that carries the value holds each int32 exactly.
    enum Kind { Byte, Int, Float };
    int index;
    Kind kind;
    double value;
};

// With unionType 0 the operator is written without an options table, and any fields given are
// ignored.
struct Options {
    int unionType = 0;  // the builtin_options_type of the operator
    std::vector<OptionField> fields;
};

// Builder of a model with one subgraph. Each method that adds a tensor returns its index, and an
// operator may take -1 in place of an optional input, such as a convolution's bias.
class TinyTflite {
public:
    // The numbers are the format's own tensor types and go into the file as they are.
    enum Type : int8_t { Float32 = 0, Float16 = 1, Int32 = 2, Int64 = 4 };

    // A tensor computed at run time (or a graph input).
    int tensor(const std::string& name, const std::vector<int>& shape);
    // An int32 tensor computed at run time (a shape, or a slice of one).
    int intTensor(const std::string& name, const std::vector<int>& shape);
    // The values are stored as given, without comparing their number to the shape.
    int floatConstant(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values);
    // Stored as float16 (values are rounded to the nearest float16).
    int halfConstant(const std::string& name, const std::vector<int>& shape, const std::vector<float>& values);
    int intConstant(const std::string& name, const std::vector<int>& shape, const std::vector<int32_t>& values);
    int int64Constant(const std::string& name, const std::vector<int>& shape, const std::vector<int64_t>& values);

    // Operators are written in the order of these calls, and the format runs them in that order,
    // so an operator must be added after those that make its inputs.
    void addOperator(int builtinCode, const std::vector<int>& inputs, const std::vector<int>& outputs,
                     const Options& options = {});
    void addCustomOperator(const std::string& customCode, const std::vector<int>& inputs,
                           const std::vector<int>& outputs, const std::vector<uint8_t>& customOptions);

    // Replaces the whole list rather than adding to it; duplicates are kept.
    void setInputs(const std::vector<int>& tensors) { inputs_ = tensors; }
    void setOutputs(const std::vector<int>& tensors) { outputs_ = tensors; }

    // When true, the operator code goes only into the old one-byte field, as older converters wrote it.
    void useDeprecatedCodesOnly(bool value) { deprecatedOnly_ = value; }

    // Leaves the builder unchanged, so more can be added afterwards and the bytes written again.
    std::vector<uint8_t> bytes() const;

private:
    struct Tensor {
        std::string name;
        std::vector<int> shape;
        int8_t type;
        // Index into buffers_; 0 marks a tensor without stored data.
        int buffer;
    };
    struct Operator {
        // Position in codes_, not the builtin code itself.
        int codeIndex;
        std::vector<int> inputs, outputs;
        Options options;
        std::vector<uint8_t> customOptions;
        bool hasOptions;
    };
    struct Code {
        int builtin;
        // Empty for a builtin operator.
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

namespace tiny_detail {

// A flatbuffers vtable opens with two 16-bit sizes, its own and the table's, so field 0 has its
// entry at byte 4 and field 3 at 4 + 2 * 3 = 10.
inline flatbuffers::voffset_t slot(int field) { return static_cast<flatbuffers::voffset_t>(4 + 2 * field); }

// Copies the elements in the machine's byte order, which is the file's order on little-endian
// machines.
template <typename T>
inline std::vector<uint8_t> rawBytes(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

}  // namespace tiny_detail

// Buffer 0 exists from the start, so the first constant gets index 1.
inline int TinyTflite::addBuffer(std::vector<uint8_t> data) {
    buffers_.push_back(std::move(data));
    return static_cast<int>(buffers_.size()) - 1;
}

inline int TinyTflite::addTensor(const std::string& name, const std::vector<int>& shape, int8_t type, int buffer) {
    tensors_.push_back({name, shape, type, buffer});
    return static_cast<int>(tensors_.size()) - 1;
}

inline int TinyTflite::tensor(const std::string& name, const std::vector<int>& shape) {
    return addTensor(name, shape, Float32, 0);
}

inline int TinyTflite::intTensor(const std::string& name, const std::vector<int>& shape) {
    return addTensor(name, shape, Int32, 0);
}

inline int TinyTflite::floatConstant(const std::string& name, const std::vector<int>& shape,
                              const std::vector<float>& values) {
    return addTensor(name, shape, Float32, addBuffer(tiny_detail::rawBytes(values)));
}

inline int TinyTflite::halfConstant(const std::string& name, const std::vector<int>& shape,
                             const std::vector<float>& values) {
    // A header over the caller's floats, not a copy; the const_cast is there because Mat takes a
    // mutable pointer, and convertTo only reads from it.
    cv::Mat wide(1, static_cast<int>(values.size()), CV_32F, const_cast<float*>(values.data()));
    cv::Mat half;
    wide.convertTo(half, CV_16F);
    // Two bytes per value: 54 weights take 108 bytes. The fresh one-row matrix has no gaps, so a
    // single copy takes it all.
    std::vector<uint8_t> bytes(half.total() * 2);
    std::memcpy(bytes.data(), half.ptr(), bytes.size());
    return addTensor(name, shape, Float16, addBuffer(std::move(bytes)));
}

inline int TinyTflite::intConstant(const std::string& name, const std::vector<int>& shape,
                            const std::vector<int32_t>& values) {
    return addTensor(name, shape, Int32, addBuffer(tiny_detail::rawBytes(values)));
}

inline int TinyTflite::int64Constant(const std::string& name, const std::vector<int>& shape,
                                     const std::vector<int64_t>& values) {
    return addTensor(name, shape, Int64, addBuffer(tiny_detail::rawBytes(values)));
}

// Operators of the same kind share one entry: two RELUs both get the index of the first. Custom
// operators share the builtin code, so their names must match as well.
inline int TinyTflite::codeIndex(int builtin, const std::string& custom) {
    for (size_t i = 0; i < codes_.size(); ++i)
        if (codes_[i].builtin == builtin && codes_[i].custom == custom) return static_cast<int>(i);
    codes_.push_back({builtin, custom});
    return static_cast<int>(codes_.size()) - 1;
}

inline void TinyTflite::addOperator(int builtinCode, const std::vector<int>& inputs, const std::vector<int>& outputs,
                             const Options& options) {
    // The empty custom name keeps builtin entries apart from named ones in codeIndex.
    operators_.push_back({codeIndex(builtinCode, ""), inputs, outputs, options, {}, options.unionType != 0});
}

inline void TinyTflite::addCustomOperator(const std::string& customCode, const std::vector<int>& inputs,
                                   const std::vector<int>& outputs, const std::vector<uint8_t>& customOptions) {
    operators_.push_back({codeIndex(op::Custom, customCode), inputs, outputs, {}, customOptions, false});
}

// Writes from the leaves up, since flatbuffers refers only to finished objects and cannot start a
// table, vector or string while another table is open. Each part therefore creates its vectors and
// strings before its own StartTable, and the model table comes last.
inline std::vector<uint8_t> TinyTflite::bytes() const {
    flatbuffers::FlatBufferBuilder fbb;
    using flatbuffers::Offset;
    using flatbuffers::uoffset_t;

    // Buffer tables: data (field 0), 16-byte aligned as the format asks.
    std::vector<Offset<void>> buffers;
    for (const auto& data : buffers_) {
        Offset<flatbuffers::Vector<uint8_t>> vec;
        if (!data.empty()) {
            // Must directly precede CreateVector with the same length, because it pads the
            // builder's current position for that vector.
            fbb.ForceVectorAlignment(data.size(), 1, 16);
            vec = fbb.CreateVector(data);
        }
        // An empty buffer still gets a table, without the data field; leaving it out would shift
        // the indices of the buffers after it.
        const auto start = fbb.StartTable();
        if (!data.empty()) fbb.AddOffset(tiny_detail::slot(0), vec);
        buffers.push_back(Offset<void>(fbb.EndTable(start)));
    }

    // Tensor tables: shape 0, type 1, buffer 2, name 3.
    std::vector<Offset<void>> tensors;
    for (const auto& t : tensors_) {
        const auto shape = fbb.CreateVector(t.shape);
        const auto name = fbb.CreateString(t.name);
        const auto start = fbb.StartTable();
        fbb.AddOffset(tiny_detail::slot(0), shape);
        // A value equal to the given default is left out of the table. Float32 and buffer 0 are
        // thus absent from the file, and a reader gets 0 for both.
        fbb.AddElement<int8_t>(tiny_detail::slot(1), t.type, 0);
        fbb.AddElement<uint32_t>(tiny_detail::slot(2), static_cast<uint32_t>(t.buffer), 0);
        fbb.AddOffset(tiny_detail::slot(3), name);
        tensors.push_back(Offset<void>(fbb.EndTable(start)));
    }

    // Operator tables: opcode_index 0, inputs 1, outputs 2, builtin_options_type 3, builtin_options 4,
    // custom_options 5.
    std::vector<Offset<void>> operators;
    for (const auto& o : operators_) {
        const auto inputs = fbb.CreateVector(o.inputs);
        const auto outputs = fbb.CreateVector(o.outputs);
        Offset<void> options;
        // The options table has to be closed before the operator's own table is started below.
        if (o.hasOptions) {
            const auto start = fbb.StartTable();
            for (const auto& f : o.options.fields) {
                // Here too a value of 0 is not stored, and the reader falls back to the field's
                // default in the format. That is 0 for strides and padding but 1 for a
                // convolution's dilations.
                if (f.kind == OptionField::Byte) fbb.AddElement<int8_t>(tiny_detail::slot(f.index), static_cast<int8_t>(f.value), 0);
                if (f.kind == OptionField::Int) fbb.AddElement<int32_t>(tiny_detail::slot(f.index), static_cast<int32_t>(f.value), 0);
                if (f.kind == OptionField::Float) fbb.AddElement<float>(tiny_detail::slot(f.index), static_cast<float>(f.value), 0);
            }
            options = Offset<void>(fbb.EndTable(start));
        }
        Offset<flatbuffers::Vector<uint8_t>> custom;
        if (!o.customOptions.empty()) custom = fbb.CreateVector(o.customOptions);
        const auto start = fbb.StartTable();
        fbb.AddElement<uint32_t>(tiny_detail::slot(0), static_cast<uint32_t>(o.codeIndex), 0);
        fbb.AddOffset(tiny_detail::slot(1), inputs);
        fbb.AddOffset(tiny_detail::slot(2), outputs);
        // Type and table are written together, because the type tells a reader how to read the
        // untyped table.
        if (o.hasOptions) {
            fbb.AddElement<uint8_t>(tiny_detail::slot(3), static_cast<uint8_t>(o.options.unionType), 0);
            fbb.AddOffset(tiny_detail::slot(4), options);
        }
        if (!o.customOptions.empty()) fbb.AddOffset(tiny_detail::slot(5), custom);
        operators.push_back(Offset<void>(fbb.EndTable(start)));
    }

    // Operator codes: deprecated_builtin_code 0 (byte), custom_code 1, version 2, builtin_code 3.
    std::vector<Offset<void>> codes;
    for (const auto& c : codes_) {
        Offset<flatbuffers::String> custom;
        if (!c.custom.empty()) custom = fbb.CreateString(c.custom);
        const auto start = fbb.StartTable();
        // The byte is signed, so a code above 127 is stored as 127 and the wide field carries the
        // real number: 126 stays 126, while 130 becomes 127.
        fbb.AddElement<int8_t>(tiny_detail::slot(0), static_cast<int8_t>(std::min(c.builtin, 127)), 0);
        if (!c.custom.empty()) fbb.AddOffset(tiny_detail::slot(1), custom);
        fbb.AddElement<int32_t>(tiny_detail::slot(2), 1, 1);
        // Without this field a reader sees 0 in it and has to take the code from the byte above.
        // ADD is 0 itself, so it leaves both fields out.
        if (!deprecatedOnly_) fbb.AddElement<int32_t>(tiny_detail::slot(3), c.builtin, 0);
        codes.push_back(Offset<void>(fbb.EndTable(start)));
    }

    // Subgraph: tensors 0, inputs 1, outputs 2, operators 3, name 4.
    const auto tensorVector = fbb.CreateVector(tensors);
    const auto inputVector = fbb.CreateVector(inputs_);
    const auto outputVector = fbb.CreateVector(outputs_);
    const auto operatorVector = fbb.CreateVector(operators);
    const auto graphName = fbb.CreateString("main");
    auto start = fbb.StartTable();
    fbb.AddOffset(tiny_detail::slot(0), tensorVector);
    fbb.AddOffset(tiny_detail::slot(1), inputVector);
    fbb.AddOffset(tiny_detail::slot(2), outputVector);
    fbb.AddOffset(tiny_detail::slot(3), operatorVector);
    fbb.AddOffset(tiny_detail::slot(4), graphName);
    const Offset<void> graph(fbb.EndTable(start));

    // Model: version 0, operator_codes 1, subgraphs 2, description 3, buffers 4.
    const auto codeVector = fbb.CreateVector(codes);
    const auto graphVector = fbb.CreateVector(std::vector<Offset<void>>{graph});
    const auto description = fbb.CreateString("written by the tests");
    const auto bufferVector = fbb.CreateVector(buffers);
    start = fbb.StartTable();
    fbb.AddElement<uint32_t>(tiny_detail::slot(0), 3, 0);
    fbb.AddOffset(tiny_detail::slot(1), codeVector);
    fbb.AddOffset(tiny_detail::slot(2), graphVector);
    fbb.AddOffset(tiny_detail::slot(3), description);
    fbb.AddOffset(tiny_detail::slot(4), bufferVector);
    const Offset<void> model(fbb.EndTable(start));
    // Puts the root offset in bytes 0 to 3 and the identifier in bytes 4 to 7.
    fbb.Finish(model, "TFL3");
    // The builder owns its memory and frees it on return, so the finished bytes are copied out.
    return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

}  // namespace kadrello::test
