/*
 * Turns convolution, fully connected, pooling, padding, resize, matrix product and transposed
 * convolution operators into OpenCV layers. A handler reads the current operator's shapes,
 * constants and options, works out the output size itself and compares it with the declared one
 * before it adds layers, so a model that contradicts itself is refused early. Shapes are handled
 * in the file's order (batch, height, width, channels), while kernels, paddings and crops are
 * rearranged for the net, which holds the channels second. Both convolution handlers meet in
 * addConvolution(), and both transposed ones in deconvolution(). Strides must pass checkGeometry()
 * before convolvedSize() divides by them.
 */
#include "ml/net_building.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ml/model_error.h"
#include "ml/tensor_layout.h"

namespace kadrello::ml::net_building {

// Field numbers inside the options tables read here.
namespace conv { constexpr int padding = 0, strideW = 1, strideH = 2, activation = 3, dilationW = 4, dilationH = 5; }
namespace depthwise { constexpr int padding = 0, strideW = 1, strideH = 2, activation = 4, dilationW = 5, dilationH = 6; }
namespace pool { constexpr int padding = 0, strideW = 1, strideH = 2, filterW = 3, filterH = 4, activation = 5; }
namespace transposeConv { constexpr int padding = 0, strideW = 1, strideH = 2, activation = 3; }
namespace resize { constexpr int alignCorners = 2, halfPixelCenters = 3; }
namespace batchMatMul { constexpr int adjointX = 0, adjointY = 1; }

// The one custom operator customOperator() accepts; another custom code is reported as
// unsupported.
constexpr const char* kTransposeConvBias = "Convolution2DTransposeBias";
constexpr int64_t kMaxSide = int64_t(1) << 26;  // the reader's limit on a tensor's size

// A window (a kernel, spread by its dilation) may reach beyond its input with SAME padding, as
// dilated kernels on small feature maps do, but not far: OpenCV pads the input to the window's reach
// (a 20000-wide pooling window of an 8 × 8 input takes 1.6 GB) and its index arithmetic overflows
// on a reach near 2^31. Twice the input, or this many pixels on a small input, is more than any model uses.
constexpr int64_t kMinWindowReach = 64;

// Rows or columns of a convolution or pooling output, as both the format and OpenCV count them.
int NetBuilder::convolvedSize(int in, int kernel, int stride, int dilation, Padding mode) const {
    // A kernel of 3 with dilation 2 touches pixels 0, 2 and 4, so it spans 2 · (3 - 1) + 1 = 5.
    // The product is taken in 64 bits because two large 32-bit values would overflow it.
    const int64_t extent = int64_t(dilation) * (kernel - 1) + 1;
    // An input of 8 allows a span of 64, since twice 8 is less than the minimum; an input of 224
    // allows 448. The limit holds for VALID padding too.
    if (extent > std::max(2 * int64_t(in), kMinWindowReach))
        fail("the window spans " + std::to_string(extent) + " pixels, far beyond the input's " + std::to_string(in),
             ModelFault::tooLarge);
    // SAME rounds in / stride up and ignores the kernel: 7 pixels at stride 2 give 4. VALID counts
    // the windows that fit entirely: 7 pixels, a span of 3 and stride 2 give (7 - 3) / 2 + 1 = 3.
    const int64_t out = mode == Padding::Same ? (int64_t(in) + stride - 1) / stride
                                              : (in >= extent ? (in - extent) / stride + 1 : 0);
    // VALID arrives here with 0 when the span exceeds the input, and SAME does when the input
    // itself has no pixels.
    if (out < 1) fail("the kernel is larger than the input");
    // The cast cannot cut the value, as neither formula gives more than the input's own size once
    // strides and spans are at least 1.
    return static_cast<int>(out);
}

// The input must already be known to have rank 4. The channels are passed in because a convolution
// takes them from its weights, while pooling keeps those of the input.
std::vector<int> NetBuilder::convolvedShape(const std::vector<int>& in, const ConvGeometry& g, int channels) const {
    return {in[0], convolvedSize(in[1], g.kernelH, g.strideH, g.dilationH, g.padding),
            convolvedSize(in[2], g.kernelW, g.strideW, g.dilationW, g.padding), channels};
}

// An options table that leaves the field out means SAME, the value 0.
Padding NetBuilder::padding(int field) const {
    const int value = option<int8_t>(field, 0);
    if (value == 0) return Padding::Same;
    if (value == 1) return Padding::Valid;
    fail("unknown padding " + std::to_string(value));
}

// Damaged options must not reach OpenCV's size arithmetic (a zero stride divides by zero there).
void NetBuilder::checkGeometry(const ConvGeometry& g) const {
    // Kernel sizes are checked along with the options because they come from the weights'
    // dimensions, which a file can also declare as 0.
    if (g.kernelH < 1 || g.kernelW < 1 || g.strideH < 1 || g.strideW < 1 || g.dilationH < 1 || g.dilationW < 1)
        fail("kernel sizes, strides and dilations must be at least 1");
}

void NetBuilder::setGeometry(LayerParams& params, const ConvGeometry& g) const {
    // Checked before anything else, so that a caller may divide by the strides as soon as this
    // method returns.
    checkGeometry(g);
    params.set("kernel_h", g.kernelH);
    params.set("kernel_w", g.kernelW);
    params.set("stride_h", g.strideH);
    params.set("stride_w", g.strideW);
    params.set("dilation_h", g.dilationH);
    params.set("dilation_w", g.dilationW);
    // OpenCV's SAME puts the smaller half of an odd padding before, as the format does.
    params.set("pad_mode", g.padding == Padding::Same ? "SAME" : "VALID");
}

// The bias as a single row of `count` floats. An operator without one gets zeros, which lets the
// callers set bias_term and pass two blobs in both cases. The slot differs by operator: 2 for most
// callers, 3 for transposeConvolution().
cv::Mat NetBuilder::biasOrZeros(size_t slot, int count) const {
    cv::Mat bias = hasInput(slot) ? flatRow(floatConstant(inputTensor(slot)))
                                  : cv::Mat::zeros(1, count, CV_32F);
    if (static_cast<int>(bias.total()) != count) fail("the bias does not match the output channels");
    return bias;
}

// The options are not asked for a group count; it follows from the shapes. With 32 input channels
// and weights whose last dimension is 8, each filter sees 8 channels, so there are 32 / 8 = 4
// groups.
void NetBuilder::convolution() {
    const auto in = inputShape(0);
    cv::Mat weights = floatConstant(inputTensor(1));  // O, KH, KW, I
    requireRank(in, 4, "the input");
    if (weights.dims != 4) fail("the weights must have 4 dimensions");
    const int outChannels = weights.size[0];
    const int perGroup = weights.size[3];
    // The test for zero comes first because the remainder would otherwise divide by it.
    if (perGroup <= 0 || in[3] % perGroup != 0) fail("the weights do not match the input channels");
    // The geometry lists height before width, while the options number width before height, so the
    // fields are named here rather than read in sequence.
    ConvGeometry g{weights.size[1], weights.size[2], option<int32_t>(conv::strideH, 1),
                   option<int32_t>(conv::strideW, 1), option<int32_t>(conv::dilationH, 1),
                   option<int32_t>(conv::dilationW, 1), padding(conv::padding)};
    // Moves the weights' input channels ahead of the kernel's sides: 64×3×3×32 becomes 64×32×3×3.
    addConvolution(g, outChannels, in[3] / perGroup, permuted(weights, {0, 3, 1, 2}), conv::activation);
}

// A convolution with one group per input channel. The number of filters per channel is taken from
// the weights: 64 outputs for 32 input channels make 2 each.
void NetBuilder::depthwiseConvolution() {
    const auto in = inputShape(0);
    cv::Mat weights = floatConstant(inputTensor(1));  // 1, KH, KW, C·M
    requireRank(in, 4, "the input");
    if (weights.dims != 4 || weights.size[0] != 1) fail("the weights must have the shape 1×KH×KW×C");
    const int outChannels = weights.size[3];
    if (in[3] <= 0 || outChannels % in[3] != 0) fail("the weights do not match the input channels");
    ConvGeometry g{weights.size[1], weights.size[2], option<int32_t>(depthwise::strideH, 1),
                   option<int32_t>(depthwise::strideW, 1), option<int32_t>(depthwise::dilationH, 1),
                   option<int32_t>(depthwise::dilationW, 1), padding(depthwise::padding)};
    // The last dimension becomes the output count and the leading 1 the channels per group:
    // 1×3×3×64 becomes 64×1×3×3.
    addConvolution(g, outChannels, in[3], permuted(weights, {3, 0, 1, 2}), depthwise::activation);
}

// OpenCV's convolution of the operator's first input (weights in its O, I, KH, KW order), once the
// declared output is known to be what it makes, with the activation the options' field fuses.
void NetBuilder::addConvolution(const ConvGeometry& g, int outChannels, int groups, const cv::Mat& netWeights,
                                int activationField) {
    LayerParams params;
    // Must precede convolvedShape(), which divides by the strides checked here.
    setGeometry(params, g);
    requireOutputShape(convolvedShape(inputShape(0), g, outChannels));
    params.set("num_output", outChannels);
    params.set("group", groups);
    params.set("bias_term", true);
    // Slot 2 is the optional bias; its length has to equal the output channels, not those of the
    // input.
    params.blobs = {netWeights, biasOrZeros(2, outChannels)};
    const Value v = addLayer("Convolution", params, {value(inputTensor(0))});
    setOutput(activation(v, option<int8_t>(activationField, 0)));
}

// Treats the input as one row of `depth` values per batch item, whatever its rank, and multiplies
// it by the units × depth weights. An input of 2×4×4×8 needs a depth of 4 · 4 · 8 = 128.
void NetBuilder::fullyConnected() {
    const auto in = inputShape(0);
    const cv::Mat weights = floatConstant(inputTensor(1));  // units, depth
    if (weights.dims != 2) fail("the weights must have 2 dimensions");
    const int units = weights.size[0];
    const int depth = weights.size[1];
    if (in.empty() || in[0] <= 0) fail("the input has no batch dimension");
    size_t perBatch = 1;
    for (size_t i = 1; i < in.size(); ++i) perBatch *= in[i];
    // Reported as unsupported rather than as damage: the remaining dimensions do not flatten to
    // the weights' depth with the first one kept as the batch.
    if (static_cast<int>(perBatch) != depth) unsupported("only inputs flattened per batch item are supported");
    // Only the element count is compared, because the declared output may arrange the same values
    // in another shape; the reshape after the layer produces it.
    requireOutputTotal(int64_t(in[0]) * units);
    // The weights' columns follow the file's element order. Flattening the net's own order would
    // pair them with the wrong values without any size mismatch to reveal it.
    Value v = inFileOrder(value(inputTensor(0)), in);
    LayerParams params;
    params.set("num_output", units);
    params.set("bias_term", true);
    // Flattening starts after the batch axis, so each batch item gets its own row of results.
    params.set("axis", 1);
    params.blobs = {weights, biasOrZeros(2, units)};
    v = addLayer("InnerProduct", params, {v});
    v = reshaped(v, {in[0], units}, outputShape());
    setOutput(activation(v, option<int8_t>(kActivationField, 0)));
}

// Shares the size rules of convolution, with the dilation fixed at 1 and the channel count passed
// through unchanged.
void NetBuilder::pooling() {
    requireRank(inputShape(0), 4, "the input");
    ConvGeometry g{option<int32_t>(pool::filterH, 1), option<int32_t>(pool::filterW, 1),
                   option<int32_t>(pool::strideH, 1), option<int32_t>(pool::strideW, 1), 1, 1,
                   padding(pool::padding)};
    // Called directly, since this method sets its own parameters without setGeometry(); the
    // strides still have to be checked before the output shape is worked out.
    checkGeometry(g);
    requireOutputShape(convolvedShape(inputShape(0), g, inputShape(0)[3]));
    LayerParams params;
    // Any operator code other than MaxPool2d is averaged here.
    params.set("pool", op_->builtinCode == code::MaxPool2d ? "max" : "ave");
    params.set("kernel_h", g.kernelH);
    params.set("kernel_w", g.kernelW);
    params.set("stride_h", g.strideH);
    params.set("stride_w", g.strideW);
    params.set("pad_mode", g.padding == Padding::Same ? "SAME" : "VALID");
    // The format rounds output sizes down and averages over the cells inside the image only.
    params.set("ceil_mode", false);
    params.set("ave_pool_padded_area", false);
    const Value v = addLayer("Pooling", params, {value(inputTensor(0))});
    setOutput(activation(v, option<int8_t>(pool::activation, 0)));
}

void NetBuilder::pad() {
    const auto in = inputShape(0);
    const auto pads = intConstant(inputTensor(1));  // rank × (before, after)
    // A rank of 4 needs 8 values, one pair for each axis in the file's order.
    if (pads.size() != 2 * in.size()) fail("the paddings do not match the input's rank");
    if (std::any_of(pads.begin(), pads.end(), [](int p) { return p < 0; })) fail("negative padding");
    std::vector<int> padded = in;
    for (size_t axis = 0; axis < in.size(); ++axis) {
        // Summed in 64 bits and capped at the largest int, so that huge paddings cannot wrap round
        // to a small, plausible size before the comparison with the declared shape.
        const int64_t size = int64_t(in[axis]) + pads[2 * axis] + pads[2 * axis + 1];
        padded[axis] = static_cast<int>(std::min<int64_t>(size, std::numeric_limits<int>::max()));
    }
    requireOutputShape(padded);
    std::vector<int> netPads(pads.size());
    const int rank = static_cast<int>(in.size());
    for (int axis = 0; axis < rank; ++axis) {
        // Each pair moves to the place where the net holds its axis. Pads of 1, 1 on height and 2,
        // 2 on width stand at positions 2 to 5 in the file's order and at 4 to 7 in the net's,
        // after batch and channels.
        netPads[2 * netAxis(axis, rank)] = pads[2 * axis];
        netPads[2 * netAxis(axis, rank) + 1] = pads[2 * axis + 1];
    }
    float fill = 0.0f;
    // Only PadV2 reads a fill value, from its optional third input; otherwise the border is filled
    // with 0.
    if (op_->builtinCode == code::PadV2 && hasInput(2)) fill = floatConstant(inputTensor(2)).at<float>(0);
    LayerParams params;
    params.set("paddings", DictValue::arrayInt(netPads.data(), static_cast<int>(netPads.size())));
    params.set("value", fill);
    setOutput(addLayer("Padding", params, {value(inputTensor(0))}));
}

// The target size comes from a constant, height first; batch and channels keep their sizes.
void NetBuilder::resizeBilinear() {
    requireRank(inputShape(0), 4, "the input");
    const auto size = intConstant(inputTensor(1));
    if (size.size() != 2 || size[0] < 1 || size[1] < 1) fail("the size must hold a height and a width");
    requireOutputShape({inputShape(0)[0], size[0], size[1], inputShape(0)[3]});
    LayerParams params;
    params.set("interpolation", "bilinear");
    params.set("height", size[0]);
    params.set("width", size[1]);
    // Flags are stored as a byte; any value but 0 sets them (a byte read as bool must be 0 or 1).
    params.set("align_corners", option<uint8_t>(resize::alignCorners, 0) != 0);
    params.set("half_pixel_centers", option<uint8_t>(resize::halfPixelCenters, 0) != 0);
    setOutput(addLayer("Resize", params, {value(inputTensor(0))}));
}

void NetBuilder::batchMatMulOp() {
    const int a = inputTensor(0), b = inputTensor(1);
    const auto sa = shapeOf(a), sb = shapeOf(b);
    if (sa.size() < 2 || sb.size() < 2) fail("both operands must have at least 2 dimensions");
    // An adjoint flag swaps the roles of an operand's last two dimensions; the batch dimensions
    // before them stay as they are.
    const bool adjointA = option<uint8_t>(batchMatMul::adjointX, 0) != 0;
    const bool adjointB = option<uint8_t>(batchMatMul::adjointY, 0) != 0;
    const int rows = adjointA ? sa.back() : sa[sa.size() - 2];
    const int depthA = adjointA ? sa[sa.size() - 2] : sa.back();
    const int depthB = adjointB ? sb.back() : sb[sb.size() - 2];
    const int cols = adjointB ? sb[sb.size() - 2] : sb.back();
    if (depthA != depthB) fail("the operands " + shapeText(sa) + " and " + shapeText(sb) + " do not multiply");
    std::vector<int> made;
    // Only the dimensions before the last two broadcast. Operands of 8×2×3 and 3×4 have batch
    // shapes 8 and empty, so the product has the shape 8×2×4.
    if (!broadcastShape({sa.begin(), sa.end() - 2}, {sb.begin(), sb.end() - 2}, made))
        fail("the batch dimensions of " + shapeText(sa) + " and " + shapeText(sb) + " do not broadcast");
    made.push_back(rows);
    made.push_back(cols);
    requireOutputShape(made);
    // Each output element takes depthA multiply-adds: 8 · 2 · 4 elements at a depth of 3 count as
    // 192.
    countOwnMultiplyAdds(elementCount(made) * depthA);
    LayerParams params;
    setBatchMatMul(params, adjointA, adjointB);
    setOutput(fileOrderLayer(file_layer::kBatchMatMul, params, {a, b}, made));
}

// Transposed convolution: OpenCV's deconvolution takes symmetric padding only, so an odd total
// padding is padded by its smaller half on both sides and the extra last row and column are cut.
Value NetBuilder::deconvolution(Value in, const std::vector<int>& inShape, const cv::Mat& weights, const cv::Mat& bias,
                    int strideH, int strideW, int outH, int outW) {
    const int outChannels = weights.size[0], kernelH = weights.size[1], kernelW = weights.size[2];
    if (weights.size[3] != inShape[3]) fail("the weights do not match the input channels");
    // Dilation and padding are placeholders for the check, which looks at the kernel and the
    // strides here; the padding is derived from the requested output size below.
    checkGeometry({kernelH, kernelW, strideH, strideW, 1, 1, Padding::Valid});
    requireOutputShape({inShape[0], outH, outW, outChannels});
    // The full reach of the kernel minus the wanted size is what must be trimmed. Input 4, stride
    // 2 and kernel 3 reach 3 · 2 + 3 = 9 rows; for 8 rows the total is 1, so pad_h is 0 and one
    // row is left to cut.
    const int64_t totalH = (int64_t(inShape[1]) - 1) * strideH + kernelH - outH;
    const int64_t totalW = (int64_t(inShape[2]) - 1) * strideW + kernelW - outW;
    // A negative total asks for rows or columns that no input pixel contributes to, such as 10
    // rows from a reach of 9.
    if (totalH < 0 || totalW < 0) fail("the output is larger than the kernel can reach");
    LayerParams params;
    params.set("kernel_h", kernelH);
    params.set("kernel_w", kernelW);
    params.set("stride_h", strideH);
    params.set("stride_w", strideW);
    params.set("pad_h", static_cast<int>(totalH / 2));
    params.set("pad_w", static_cast<int>(totalW / 2));
    params.set("num_output", outChannels);
    params.set("bias_term", true);
    params.blobs = {permuted(weights, {3, 0, 1, 2}), bias};
    Value v = addLayer("Deconvolution", params, {in});
    if (totalH % 2 == 0 && totalW % 2 == 0) return v;
    LayerParams crop;
    // In the net's order, where -1 keeps the whole axis. Starting at 0 takes the surplus off the
    // bottom and right; an axis with an even total already has its final size and loses nothing.
    const std::vector<int> begin = {0, 0, 0, 0}, size = {-1, -1, outH, outW};
    crop.set("begin", DictValue::arrayInt(begin.data(), 4));
    crop.set("size", DictValue::arrayInt(size.data(), 4));
    return addLayer("Slice", crop, {v});
}

// The image is input 2 and the bias input 3. The output size is taken from the declared output
// shape, since several sizes can belong to one input with SAME padding.
void NetBuilder::transposeConvolution() {
    const auto in = inputShape(2);
    const auto out = outputShape();
    requireRank(in, 4, "the input");
    requireRank(out, 4, "the output");
    const cv::Mat weights = floatConstant(inputTensor(1));
    if (weights.dims != 4) fail("the weights must have 4 dimensions");
    const int strideH = option<int32_t>(transposeConv::strideH, 1);
    const int strideW = option<int32_t>(transposeConv::strideW, 1);
    // VALID trims nothing, so the output must equal the kernel's full reach. For SAME,
    // deconvolution() accepts sizes up to that reach.
    if (padding(transposeConv::padding) == Padding::Valid &&
        (out[1] != (int64_t(in[1]) - 1) * strideH + weights.size[1] ||
         out[2] != (int64_t(in[2]) - 1) * strideW + weights.size[2]))
        fail("the output shape does not match VALID padding");
    const Value v = deconvolution(value(inputTensor(2)), in, weights, biasOrZeros(3, weights.size[0]),
                                  strideH, strideW, out[1], out[2]);
    setOutput(activation(v, option<int8_t>(transposeConv::activation, 0)));
}

void NetBuilder::customOperator() {
    if (op_->customCode != kTransposeConvBias)
        throw ModelError(file_ + ": unsupported operator " + operatorName(), ModelFault::unsupportedOperator);
    // Its options are three raw int32 values: padding (1 SAME, 2 VALID), stride across, stride down.
    if (op_->customOptions.size() < 12) fail("the options are shorter than 12 bytes");
    // Copied rather than cast, because the option bytes need not be aligned for int32. The length
    // check above guarantees that 12 bytes are there to read.
    int32_t raw[3];
    std::memcpy(raw, op_->customOptions.data(), sizeof raw);
    const auto in = inputShape(0);
    requireRank(in, 4, "the input");
    const cv::Mat weights = floatConstant(inputTensor(1));
    if (weights.dims != 4) fail("the weights must have 4 dimensions");
    const int strideW = raw[1], strideH = raw[2];
    if (strideW <= 0 || strideH <= 0 || (raw[0] != 1 && raw[0] != 2)) fail("unreadable options");
    const bool same = raw[0] == 1;
    // SAME multiplies the size by the stride, VALID gives the full reach: 4 rows at stride 2 with
    // a kernel of 3 make 8 or 9.
    const int64_t outH = same ? int64_t(in[1]) * strideH : (int64_t(in[1]) - 1) * strideH + weights.size[1];
    const int64_t outW = same ? int64_t(in[2]) * strideW : (int64_t(in[2]) - 1) * strideW + weights.size[2];
    // Has to come before the casts to int below, which would cut a larger product short.
    if (outH > kMaxSide || outW > kMaxSide) fail("the output is implausibly large", ModelFault::tooLarge);
    setOutput(deconvolution(value(inputTensor(0)), in, weights, biasOrZeros(2, weights.size[0]),
                            strideH, strideW, static_cast<int>(outH), static_cast<int>(outW)));
}

}  // namespace kadrello::ml::net_building
