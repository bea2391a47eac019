#include "ml/tflite_graph.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "ml/tensor_shape.h"

namespace kadrello::ml {
namespace {

// Field numbers of the tables read here, in the order the format declares them.
namespace model { constexpr int operatorCodes = 1, subgraphs = 2, buffers = 4; }
namespace opcode { constexpr int deprecatedBuiltin = 0, customCode = 1, builtin = 3; }
namespace subgraph { constexpr int tensors = 0, inputs = 1, outputs = 2, operators = 3; }
namespace tensor { constexpr int shape = 0, type = 1, buffer = 2, name = 3; }
namespace op { constexpr int opcodeIndex = 0, inputs = 1, outputs = 2, builtinOptions = 4, customOptions = 5; }
namespace buffer { constexpr int data = 0, offset = 1, size = 2; }

constexpr int kCustomCode = 32;
constexpr size_t kMaxTensorElements = size_t(1) << 26;
// Image models use up to 5 axes; the operators index axes by bit masks and small arrays, so a rank
// far beyond that is damage, refused before it reaches them.
constexpr size_t kMaxRank = 8;
// The largest image models have a few thousand operators. Each entry of the operators vector is a
// 4-byte offset, and any number of them may point at one table: a few megabytes of file would be
// millions of operators, read and built one by one, so a count beyond any real model is damage.
constexpr size_t kMaxOperators = size_t(1) << 16;

struct OperatorCode {
    int builtin = 0;
    std::string custom;
};

std::vector<OperatorCode> readOperatorCodes(const FlatTable& root) {
    std::vector<OperatorCode> codes;
    for (size_t i = 0; i < root.tableCount(model::operatorCodes); ++i) {
        const auto entry = root.tableAt(model::operatorCodes, i);
        // Older converters fill only the one-byte code; newer ones keep it at 127 for large codes and
        // write the real value in the 32-bit field, so the larger of the two is the operator.
        const int small = entry.scalar<int8_t>(opcode::deprecatedBuiltin, 0);
        const int large = entry.scalar<int32_t>(opcode::builtin, 0);
        codes.push_back({std::max(small, large), entry.string(opcode::customCode)});
    }
    return codes;
}

using ByteRange = std::pair<const uint8_t*, size_t>;

std::vector<ByteRange> readBuffers(const FlatTable& root, const std::vector<uint8_t>& bytes) {
    std::vector<ByteRange> buffers;
    for (size_t i = 0; i < root.tableCount(model::buffers); ++i) {
        const auto entry = root.tableAt(model::buffers, i);
        auto range = entry.bytes(buffer::data);
        const auto offset = entry.scalar<uint64_t>(buffer::offset, 0);
        const auto size = entry.scalar<uint64_t>(buffer::size, 0);
        // Large models keep their weights after the flatbuffer and point at them by offset.
        if (offset > 1) {
            if (offset > bytes.size() || size > bytes.size() - offset)
                throw FlatFormatError("a weight buffer lies outside the file");
            range = {bytes.data() + offset, static_cast<size_t>(size)};
        }
        buffers.push_back(range);
    }
    return buffers;
}

size_t elementSize(int type) {
    switch (static_cast<TensorType>(type)) {
        case TensorType::Float32: case TensorType::Int32: return 4;
        case TensorType::Float16: return 2;
        case TensorType::Int64: return 8;
        case TensorType::UInt8: case TensorType::Int8: return 1;
    }
    return 0;
}

void checkConstantSize(const TfliteTensor& t) {
    const auto count = static_cast<size_t>(elementCount(t.shape));
    const size_t element = elementSize(t.type);
    if (element != 0 && t.size != count * element)
        throw FlatFormatError("the data of tensor \"" + t.name + "\" does not match its shape");
}

TfliteTensor readTensor(const FlatTable& entry, const std::vector<ByteRange>& buffers) {
    TfliteTensor t;
    t.name = entry.string(tensor::name);
    t.shape = entry.vector<int32_t>(tensor::shape);
    t.type = entry.scalar<int8_t>(tensor::type, 0);
    if (t.shape.size() > kMaxRank)
        throw FlatFormatError("tensor \"" + t.name + "\" has " + std::to_string(t.shape.size()) + " dimensions, more than " +
                              std::to_string(kMaxRank));
    // A damaged shape must not turn into a huge allocation: no tensor of an image model comes near
    // 2^26 elements (256 MB of floats).
    size_t elements = 1;
    for (int d : t.shape) {
        if (d < 0) throw FlatFormatError("tensor \"" + t.name + "\" has a negative dimension");
        elements *= static_cast<size_t>(d);
        if (elements > kMaxTensorElements) throw FlatFormatError("tensor \"" + t.name + "\" is implausibly large");
    }
    const auto index = entry.scalar<uint32_t>(tensor::buffer, 0);
    if (index >= buffers.size() && index != 0)
        throw FlatFormatError("tensor \"" + t.name + "\" names a missing buffer");
    if (index < buffers.size()) std::tie(t.data, t.size) = buffers[index];
    if (t.isConstant()) checkConstantSize(t);
    return t;
}

void checkIndices(const std::vector<int>& indices, size_t tensorCount, bool optionalAllowed) {
    for (int i : indices)
        if (i >= static_cast<int>(tensorCount) || i < (optionalAllowed ? -1 : 0))
            throw FlatFormatError("an operator or the graph names a tensor that does not exist");
}

// The model keeps a value for every entry of its inputs and outputs lists: a tensor listed twice would
// be fed twice and copied out twice, and no converter writes one so.
void checkListedOnce(const std::vector<int>& tensors, const char* list) {
    std::vector<int> sorted = tensors;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        throw FlatFormatError(std::string("the graph lists one tensor twice among its ") + list);
}

TfliteOperator readOperator(const FlatTable& entry, const std::vector<OperatorCode>& codes,
                            size_t tensorCount) {
    TfliteOperator o;
    const auto codeIndex = entry.scalar<uint32_t>(op::opcodeIndex, 0);
    if (codeIndex >= codes.size()) throw FlatFormatError("an operator names a missing operator code");
    o.builtinCode = codes[codeIndex].builtin;
    if (o.builtinCode == kCustomCode) o.customCode = codes[codeIndex].custom;
    o.inputs = entry.vector<int32_t>(op::inputs);
    o.outputs = entry.vector<int32_t>(op::outputs);
    checkIndices(o.inputs, tensorCount, true);
    checkIndices(o.outputs, tensorCount, false);
    if (entry.has(op::builtinOptions))
        o.options = std::make_unique<FlatTable>(entry.table(op::builtinOptions));
    const auto [data, size] = entry.bytes(op::customOptions);
    if (data != nullptr) o.customOptions.assign(data, data + size);
    return o;
}

}  // namespace

std::unique_ptr<TfliteGraph> parseTflite(std::vector<uint8_t> bytes) {
    auto graph = std::make_unique<TfliteGraph>();
    graph->bytes = std::move(bytes);
    const auto root = FlatTable::root(graph->bytes.data(), graph->bytes.size(), "TFL3");
    if (root.tableCount(model::subgraphs) == 0) throw FlatFormatError("the model has no graph");
    const auto codes = readOperatorCodes(root);
    const auto buffers = readBuffers(root, graph->bytes);
    const auto main = root.tableAt(model::subgraphs, 0);
    for (size_t i = 0; i < main.tableCount(subgraph::tensors); ++i)
        graph->tensors.push_back(readTensor(main.tableAt(subgraph::tensors, i), buffers));
    const size_t operators = main.tableCount(subgraph::operators);
    if (operators > kMaxOperators)
        throw FlatFormatError("the graph has " + std::to_string(operators) + " operators, more than " +
                              std::to_string(kMaxOperators));
    for (size_t i = 0; i < operators; ++i)
        graph->operators.push_back(
            readOperator(main.tableAt(subgraph::operators, i), codes, graph->tensors.size()));
    graph->inputs = main.vector<int32_t>(subgraph::inputs);
    graph->outputs = main.vector<int32_t>(subgraph::outputs);
    checkIndices(graph->inputs, graph->tensors.size(), false);
    checkIndices(graph->outputs, graph->tensors.size(), false);
    checkListedOnce(graph->inputs, "inputs");
    checkListedOnce(graph->outputs, "outputs");
    if (graph->inputs.empty() || graph->outputs.empty()) throw FlatFormatError("the graph has no inputs or no outputs");
    return graph;
}

std::string builtinOperatorName(int code) {
    static constexpr std::array kNames = {
    "ADD", "AVERAGE_POOL_2D", "CONCATENATION", "CONV_2D", "DEPTHWISE_CONV_2D", "DEPTH_TO_SPACE",
    "DEQUANTIZE", "EMBEDDING_LOOKUP", "FLOOR", "FULLY_CONNECTED", "HASHTABLE_LOOKUP", "L2_NORMALIZATION",
    "L2_POOL_2D", "LOCAL_RESPONSE_NORMALIZATION", "LOGISTIC", "LSH_PROJECTION", "LSTM", "MAX_POOL_2D",
    "MUL", "RELU", "RELU_N1_TO_1", "RELU6", "RESHAPE", "RESIZE_BILINEAR", "RNN", "SOFTMAX",
    "SPACE_TO_DEPTH", "SVDF", "TANH", "CONCAT_EMBEDDINGS", "SKIP_GRAM", "CALL", "CUSTOM",
    "EMBEDDING_LOOKUP_SPARSE", "PAD", "UNIDIRECTIONAL_SEQUENCE_RNN", "GATHER", "BATCH_TO_SPACE_ND",
    "SPACE_TO_BATCH_ND", "TRANSPOSE", "MEAN", "SUB", "DIV", "SQUEEZE", "UNIDIRECTIONAL_SEQUENCE_LSTM",
    "STRIDED_SLICE", "BIDIRECTIONAL_SEQUENCE_RNN", "EXP", "TOPK_V2", "SPLIT", "LOG_SOFTMAX", "DELEGATE",
    "BIDIRECTIONAL_SEQUENCE_LSTM", "CAST", "PRELU", "MAXIMUM", "ARG_MAX", "MINIMUM", "LESS", "NEG", "PADV2",
    "GREATER", "GREATER_EQUAL", "LESS_EQUAL", "SELECT", "SLICE", "SIN", "TRANSPOSE_CONV", "SPARSE_TO_DENSE",
    "TILE", "EXPAND_DIMS", "EQUAL", "NOT_EQUAL", "LOG", "SUM", "SQRT", "RSQRT", "SHAPE", "POW", "ARG_MIN",
    "FAKE_QUANT", "REDUCE_PROD", "REDUCE_MAX", "PACK", "LOGICAL_OR", "ONE_HOT", "LOGICAL_AND",
    "LOGICAL_NOT", "UNPACK", "REDUCE_MIN", "FLOOR_DIV", "REDUCE_ANY", "SQUARE", "ZEROS_LIKE", "FILL",
    "FLOOR_MOD", "RANGE", "RESIZE_NEAREST_NEIGHBOR", "LEAKY_RELU", "SQUARED_DIFFERENCE", "MIRROR_PAD",
    "ABS", "SPLIT_V", "UNIQUE", "CEIL", "REVERSE_V2", "ADD_N", "GATHER_ND", "COS", "WHERE", "RANK", "ELU",
    "REVERSE_SEQUENCE", "MATRIX_DIAG", "QUANTIZE", "MATRIX_SET_DIAG", "ROUND", "HARD_SWISH", "IF", "WHILE",
    "NON_MAX_SUPPRESSION_V4", "NON_MAX_SUPPRESSION_V5", "SCATTER_ND", "SELECT_V2", "DENSIFY", "SEGMENT_SUM",
    "BATCH_MATMUL", "PLACEHOLDER_FOR_GREATER_OP_CODES", "CUMSUM", "CALL_ONCE", "BROADCAST_TO", "RFFT2D",
    "CONV_3D", "IMAG", "REAL", "COMPLEX_ABS", "HASHTABLE", "HASHTABLE_FIND", "HASHTABLE_IMPORT",
    "HASHTABLE_SIZE", "REDUCE_ALL", "CONV_3D_TRANSPOSE", "VAR_HANDLE", "READ_VARIABLE", "ASSIGN_VARIABLE",
    "BROADCAST_ARGS", "RANDOM_STANDARD_NORMAL", "BUCKETIZE", "RANDOM_UNIFORM", "MULTINOMIAL", "GELU",
    "DYNAMIC_UPDATE_SLICE", "RELU_0_TO_1", "UNSORTED_SEGMENT_PROD", "UNSORTED_SEGMENT_MAX",
    "UNSORTED_SEGMENT_SUM", "ATAN2", "UNSORTED_SEGMENT_MIN", "COMPLEX", "SIGN", "BITCAST", "BITWISE_XOR",
    "RIGHT_SHIFT",
    };
    if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[code];
    return "BUILTIN_" + std::to_string(code);
}

}  // namespace kadrello::ml
