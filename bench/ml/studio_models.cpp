/*
 * Builds TFLite graphs in memory with random weights and saves them, with a landmarker bundle and
 * HOG detectors, under fixed file names in one folder. ResNetWriter appends tensors and operators
 * to a TinyTflite that its caller owns; the caller then names the graph's inputs and outputs and
 * takes the bytes. The generators have fixed seeds, so the order of the building calls decides
 * which values each weight tensor gets.
 */
#include "studio_models.h"

#include <fstream>
#include <random>

#include <dlib/image_processing.h>

#include "batch/support/grouping_models.h"
#include "face/dlib_models.h"
#include "ml/support/tiny_tflite.h"
#include "ml/support/zip_bundle.h"

namespace kadrello::bench {
namespace {

namespace fs = std::filesystem;
using test::TinyTflite;
namespace op = test::op;
using Shape = std::vector<int>;

// Option fields and union types of the format's Conv2DOptions and Pool2DOptions.
constexpr int kConvOptions = 1, kPoolOptions = 5;
constexpr int kSame = 0, kRelu = 1;

// Methods return tensor indices, which the next call takes as its input. Shapes are remembered for
// convolution, pooling and sum results only, so a graph input's shape must be passed in by hand:
// looking it up in shapes_ would give an empty vector.
class ResNetWriter {
public:
    explicit ResNetWriter(TinyTflite& m) : m_(m) {}

    int tensor(const Shape& shape) { return m_.tensor("t" + std::to_string(names_++), shape); }

    // Bias vectors come from here too, with a one-dimensional shape. The first dimension is the
    // number of output channels or values.
    int weights(const Shape& shape) {
        std::size_t count = 1;
        for (int side : shape) count *= std::size_t(side);
        std::vector<float> values(count);
        std::normal_distribution<float> normal(0.0f, 0.05f);
        for (auto& v : values) v = normal(random_);
        return m_.floatConstant("w" + std::to_string(names_++), shape, values);
    }

    int conv(int in, const Shape& inShape, int channels, int kernel, int stride, bool relu) {
        // SAME padding gives the side divided by the stride, rounded up: 512 at stride 2 gives
        // (512 + 1) / 2 = 256, and 7 gives 4.
        const Shape outShape{1, (inShape[1] + stride - 1) / stride, (inShape[2] + stride - 1) / stride, channels};
        const int out = tensor(outShape);
        m_.addOperator(op::Conv2d, {in, weights({channels, kernel, kernel, inShape[3]}), weights({channels})}, {out},
                       {kConvOptions,
                        {{0, test::OptionField::Byte, kSame}, {1, test::OptionField::Int, double(stride)},
                         {2, test::OptionField::Int, double(stride)}, {3, test::OptionField::Byte, relu ? kRelu : 0.0}}});
        shapes_[out] = outShape;
        return out;
    }

    // A stem of stride 4 and four stages of two residual blocks; the result is 1 × channels.
    int resnet18(int in, const Shape& inShape, int width) {
        int x = conv(in, inShape, width, 7, 2, true);
        Shape shape = shapes_[x];
        // The 3 × 3 pooling window moves by 2, so the side halves again. A 512 input is 256 after
        // the stem's convolution and 128 here.
        shape = {1, (shape[1] + 1) / 2, (shape[2] + 1) / 2, width};
        const int pooled = tensor(shape);
        m_.addOperator(op::MaxPool2d, {x}, {pooled},
                       {kPoolOptions,
                        {{0, test::OptionField::Byte, kSame}, {1, test::OptionField::Int, 2}, {2, test::OptionField::Int, 2},
                         {3, test::OptionField::Int, 3}, {4, test::OptionField::Int, 3}}});
        shapes_[pooled] = shape;
        x = pooled;
        int channels = width;
        for (int stage = 0; stage < 4; ++stage)
            for (int block = 0; block < 2; ++block) {
                // The first stage keeps size and width; each later one halves the side and doubles
                // the channels in its first block. From 128 × 128 × 64 this ends at 16 × 16 × 512.
                const bool down = stage > 0 && block == 0;
                if (down) channels *= 2;
                const int a = conv(x, shapes_[x], channels, 3, down ? 2 : 1, true);
                const int b = conv(a, shapes_[a], channels, 3, 1, false);
                // Add needs equal shapes, so a block that shrinks its input sends the shortcut
                // through a 1 × 1 convolution of stride 2; the other blocks pass x on unchanged.
                const int skip = down ? conv(x, shapes_[x], channels, 1, 2, false) : x;
                const int sum = tensor(shapes_[b]);
                m_.addOperator(op::Add, {skip, b}, {sum});
                shapes_[sum] = shapes_[b];
                x = sum;
            }
        const int flat = tensor({1, channels});
        // Averages over height and width, leaving one value per channel: 1 × 16 × 16 × 512 becomes
        // 1 × 512.
        m_.addOperator(op::Mean, {x, m_.intConstant("axes" + std::to_string(names_++), {2}, {1, 2})}, {flat});
        return flat;
    }

    // `inputs` must equal the second dimension of `in`, as it sizes the weight matrix and is not
    // compared with the tensor.
    int dense(int in, int inputs, int outputs) {
        const int out = tensor({1, outputs});
        m_.addOperator(op::FullyConnected, {in, weights({outputs, inputs}), weights({outputs})}, {out});
        return out;
    }

private:
    TinyTflite& m_;
    // One counter serves tensors, weights and axes, which keeps names unique within a model.
    int names_ = 0;
    std::mt19937 random_{7};
    // References into a std::map survive insertion, which the copy from shapes_[b] to shapes_[sum]
    // relies on.
    std::map<int, Shape> shapes_;
};

// The selection's contract: a grey image side × side and `landmarks` values in, 1 × 2 out.
std::vector<uint8_t> selectionModel(int side, int landmarks) {
    TinyTflite m;
    ResNetWriter net(m);
    const int image = net.tensor({1, side, side, 1});
    const int values = net.tensor({1, landmarks});
    // 512 is the width 64 doubled three times; a different width needs a different figure here.
    // The landmark model's 256 follows from 32 likewise.
    const int fromImage = net.dense(net.resnet18(image, {1, side, side, 1}, 64), 512, 2);
    const int fromValues = net.dense(values, landmarks, 2);
    const int scores = net.tensor({1, 2});
    m.addOperator(op::Add, {fromImage, fromValues}, {scores});
    m.setInputs({image, values});
    m.setOutputs({scores});
    return m.bytes();
}

// A landmark model of the bundle's contract: 1×192×192×3 in, 1434 values out.
std::vector<uint8_t> landmarkModel() {
    TinyTflite m;
    ResNetWriter net(m);
    const int image = net.tensor({1, 192, 192, 3});
    const int out = net.dense(net.resnet18(image, {1, 192, 192, 3}, 32), 256, 1434);
    m.setInputs({image});
    m.setOutputs({out});
    return m.bytes();
}

void write(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A HOG detector of an 80 × 80 window with random weights, as dlib's trainer writes one.
void writeDetector(const fs::path& file, unsigned upsampling) {
    dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
    // Must come before get_num_dimensions(), whose result depends on the window size. The weight
    // vector has one more element, for the threshold.
    scanner.set_detection_window_size(80, 80);
    dlib::matrix<double, 0, 1> weights(long(scanner.get_num_dimensions()) + 1);
    std::mt19937 random(11);
    std::normal_distribution<double> normal(0.0, 0.01);
    for (long i = 0; i < weights.size(); ++i) weights(i) = normal(random);
    weights(weights.size() - 1) = 1.0;  // the threshold: nothing is found, everything is searched
    face::saveTrainerDetector(face::HogDetector(scanner, dlib::test_box_overlap(), weights), upsampling, file);
}

}  // namespace

// The folder must exist already, since opening an output stream creates no directories.
void writeStudioModels(const fs::path& folder) {
    // 2868 is two sets of the 1434 values that the landmark model puts out. Both pair files get
    // the same bytes.
    const auto pair = selectionModel(512, 2868);
    write(folder / "20231018_108.tflite", pair);
    write(folder / "mesh30.tflite", pair);
    write(folder / "v2_22.tflite", selectionModel(256, 1434));
    write(folder / "face_landmarker.task", test::bundleBytes({{"face_landmarks_detector.tflite", landmarkModel()}}));
    test::writeGroupingModels(folder);
    // The seed restarts in each call, so the three detectors carry identical weights.
    for (const char* detector : {"plate_obj.dat", "paper.dat", "paper_a5.dat"}) writeDetector(folder / detector, 1);
}

}  // namespace kadrello::bench
