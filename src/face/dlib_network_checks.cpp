// The walk of a face-recognition network file before dlib reads it. dlib sizes every tensor from the
// four numbers in front of its values and then reads the values into it: a negative size skips the
// allocation and the read writes through a null pointer, a huge one allocates without bound. The
// walk follows the file layer by layer as dlib writes the network of grouping_network.h, so that
// every number it reads is the one dlib will read there.
#include "face/dlib_models_checks.h"
#include "face/dlib_stream_walk.h"

#include <dlib/serialize.h>

#include <sstream>
#include <vector>

namespace kadrello::face {
namespace {

using dlib::serialization_error;

// The largest tensor of the network is the last convolution's 256 × 256 × 3 × 3 weights; a file of
// 256 MB cannot hold more than 2^26 values anyway.
constexpr long long kMaxTensorValues = 1LL << 26;
constexpr unsigned long kChipSide = 150;
constexpr long kDescriptorSize = 128;
constexpr unsigned long kLongestName = 64;  // of a layer's version ("input_rgb_image_sized")

// The layers of the network from its top (the descriptor) down to the convolution over the image.
struct Layer {
    enum Kind { Fc, AvgPoolAll, AvgPool, MaxPool, Relu, AddPrev, Affine, Con, Tag, Skip } kind;
    long filters = 0, kernel = 0;
    int stride = 0;
    bool holdsDetails() const { return kind != Tag && kind != Skip; }
};

using Layers = std::vector<Layer>;

void append(Layers& to, const Layers& more) { to.insert(to.end(), more.begin(), more.end()); }

// Two 3 × 3 convolutions of `filters`, the lower one of `stride`, each followed by its affine layer.
Layers block(long filters, int stride) {
    return {{Layer::Affine}, {Layer::Con, filters, 3, 1}, {Layer::Relu}, {Layer::Affine}, {Layer::Con, filters, 3, stride}};
}

Layers residual(long filters) {
    Layers layers{{Layer::Relu}, {Layer::AddPrev}};
    append(layers, block(filters, 1));
    layers.push_back({Layer::Tag});
    return layers;
}

Layers residualDown(long filters) {
    Layers layers{{Layer::Relu}, {Layer::AddPrev}, {Layer::AvgPool, 0, 2, 2}, {Layer::Skip}, {Layer::Tag}};
    append(layers, block(filters, 2));
    layers.push_back({Layer::Tag});
    return layers;
}

Layers recognitionNetwork() {
    Layers layers{{Layer::Fc, kDescriptorSize}, {Layer::AvgPoolAll}};
    append(layers, residualDown(256));
    for (const auto& [filters, plain] : {std::pair{256L, 2}, {128L, 2}, {64L, 3}}) {
        for (int i = 0; i < plain; ++i) append(layers, residual(filters));
        append(layers, residualDown(filters));
    }
    for (int i = 0; i < 3; ++i) append(layers, residual(32));
    append(layers, {{Layer::MaxPool, 0, 3, 2}, {Layer::Relu}, {Layer::Affine}, {Layer::Con, 32, 7, 2}});
    return layers;
}

class NetworkWalk : DlibStreamWalk {
public:
    explicit NetworkWalk(const std::string& bytes) : DlibStreamWalk(bytes) {}

    void walk() {
        version(1, 1, "the loss layer");
        lossDetails();
        const Layers layers = recognitionNetwork();
        std::vector<int> versions;
        for (size_t i = 0; i < layers.size(); ++i) {
            const bool bottom = i + 1 == layers.size();
            if (!layers[i].holdsDetails()) version(1, 1, "a tag or skip layer");
            else versions.push_back(bottom ? version(2, 3, "the first layer") : version(1, 2, "a layer"));
        }
        inputDetails();
        size_t next = versions.size();
        for (size_t i = layers.size(); i-- > 0;) {
            if (!layers[i].holdsDetails()) continue;
            layerDetails(layers[i]);
            layerState(versions[--next], i + 1 == layers.size());
        }
    }

private:
    int version(int lowest, int highest, const char* what) {
        const int v = scalar<int>();
        if (v < lowest || v > highest)
            throw serialization_error(std::string(what) + " has the unknown version " + std::to_string(v));
        return v;
    }

    std::string name(std::initializer_list<const char*> expected, const char* what) {
        const auto found = shortString(kLongestName);
        for (const char* e : expected)
            if (found == e) return found;
        throw serialization_error(std::string("the network holds \"") + found.substr(0, 40) + "\" where it should hold " + what);
    }

    // The values of four sizes, each non-negative, and together a plausible tensor.
    long long values() {
        long long count = 1;
        for (int i = 0; i < 4; ++i) {
            const auto size = scalar<long long>();
            if (size < 0) throw serialization_error("a tensor size is negative (" + std::to_string(size) + ")");
            if (__builtin_mul_overflow(count, size, &count) || count > kMaxTensorValues)
                throw serialization_error("a tensor is implausibly large");
        }
        return count;
    }

    // A tensor with its values (4 bytes each), which must lie within the file.
    long long tensor() {
        if (scalar<int>() != 2) throw serialization_error("a tensor has an unknown version");
        const long long count = values();
        if (static_cast<unsigned long long>(count) * 4 > remaining())
            throw serialization_error("a tensor of " + std::to_string(count) + " values exceeds the file");
        in_.seekg(count * 4, std::ios::cur);
        return count;
    }

    // A view into a layer's parameters: its sizes only.
    long long alias() {
        if (scalar<int>() != 1) throw serialization_error("a parameter view has an unknown version");
        return values();
    }

    // The views a layer takes from its parameters must lie inside them.
    static void viewsFit(long long params, long long a, long long b, const char* layer) {
        if (a + b > params) throw serialization_error(std::string("the parameters of a ") + layer + " layer are fewer than its weights");
    }

    void multipliers(int count) {
        for (int i = 0; i < count; ++i) scalar<double>();
    }

    void lossDetails() {
        if (name({"loss_metric_", "loss_metric_2"}, "the metric loss") == "loss_metric_2") multipliers(2);
    }

    void inputDetails() {
        name({"input_rgb_image_sized"}, "the image input");
        multipliers(3);
        const auto rows = scalar<size_t>(), cols = scalar<size_t>();
        if (rows != kChipSide || cols != kChipSide) throw serialization_error("the input is not a 150 × 150 face chip");
    }

    void expect(bool sound, const char* layer) {
        if (!sound) throw serialization_error(std::string("a ") + layer + " layer is not the one the network has there");
    }

    void convolution(const Layer& layer) {
        const bool withBias = name({"con_4", "con_5"}, "a convolution") == "con_5";
        const long long params = tensor();
        const auto filters = scalar<long>(), rows = scalar<long>(), cols = scalar<long>();
        const auto strideY = scalar<int>(), strideX = scalar<int>();
        scalar<int>(), scalar<int>();  // padding, which dlib checks itself
        expect(filters == layer.filters && rows == layer.kernel && cols == layer.kernel && strideY == layer.stride &&
                   strideX == layer.stride, "convolution");
        const long long weights = alias(), biases = alias();
        viewsFit(params, weights, biases, "convolution");
        multipliers(4);
        if (withBias) scalar<bool>();
    }

    void fullyConnected(const Layer& layer) {
        const bool withBias = name({"fc_2", "fc_3"}, "the descriptor layer") == "fc_3";
        const auto outputs = scalar<unsigned long>();
        scalar<unsigned long>();
        expect(outputs == static_cast<unsigned long>(layer.filters), "descriptor");
        const long long params = tensor();
        const long long weights = alias(), biases = alias();
        viewsFit(params, weights, biases, "descriptor");
        scalar<int>();
        multipliers(4);
        if (withBias) scalar<bool>();
    }

    void affine() {
        const auto version = name({"affine_", "affine_2", "bn_con2"}, "an affine layer");
        const long long params = tensor();
        const long long gamma = alias(), beta = alias();
        viewsFit(params, gamma, beta, "affine");
        if (version == "bn_con2") {  // a batch normalisation that dlib turns into an affine layer
            for (int i = 0; i < 4; ++i) tensor();
            scalar<unsigned long>(), scalar<unsigned long>();
            multipliers(5);
            return;
        }
        scalar<int>();
        if (version == "affine_2") scalar<bool>();
    }

    void pooling(const Layer& layer, const char* version) {
        name({version}, "a pooling layer");
        const auto rows = scalar<long>(), cols = scalar<long>();
        const auto strideY = scalar<int>(), strideX = scalar<int>();
        scalar<int>(), scalar<int>();
        expect(rows == layer.kernel && cols == layer.kernel && strideY == std::max(layer.stride, 1) &&
                   strideX == std::max(layer.stride, 1), "pooling");
    }

    void layerDetails(const Layer& layer) {
        switch (layer.kind) {
            case Layer::Con: return convolution(layer);
            case Layer::Fc: return fullyConnected(layer);
            case Layer::Affine: return affine();
            case Layer::AvgPool: case Layer::AvgPoolAll: return pooling(layer, "avg_pool_2");
            case Layer::MaxPool: return pooling(layer, "max_pool_2");
            case Layer::Relu: name({"relu_"}, "a rectifier"); return;
            case Layer::AddPrev: name({"add_prev_"}, "a residual sum"); return;
            case Layer::Tag: case Layer::Skip: return;
        }
    }

    // What dlib keeps of a layer's last computation: flags and tensors, empty in a saved network.
    void layerState(int version, bool bottom) {
        scalar<bool>(), scalar<bool>(), scalar<bool>();
        tensor(), tensor();
        if (bottom) {
            tensor();
            if (version >= 3) scalar<unsigned int>();
        } else if (version == 2) {
            tensor();
        }
    }

};

}  // namespace

void checkRecognitionNetworkFile(const std::string& bytes) { NetworkWalk(bytes).walk(); }

}  // namespace kadrello::face
