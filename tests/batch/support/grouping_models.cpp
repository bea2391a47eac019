#include "batch/support/grouping_models.h"

#include "batch/grouping_descriptor.h"
#include "batch/grouping_network.h"

#include <dlib/image_processing/shape_predictor.h>

#include <fstream>
#include <sstream>

namespace kadrello::test {
namespace {

// A network's parameters are made at its first forward pass; the bytes of one such network serve
// every test of the program.
const std::string& randomNetworkBytes() {
    static const std::string bytes = [] {
        dlib::set_dnn_prefer_smallest_algorithms();
        batch::recognition_net::Network net;
        dlib::matrix<dlib::rgb_pixel> chip(150, 150);
        for (long r = 0; r < chip.nr(); ++r)
            for (long c = 0; c < chip.nc(); ++c)
                chip(r, c) = dlib::rgb_pixel(static_cast<unsigned char>(r), static_cast<unsigned char>(c), 90);
        net(chip);
        std::ostringstream out;
        dlib::serialize(net, out);
        return out.str();
    }();
    return bytes;
}

}  // namespace

void writeLandmarkModel(const std::filesystem::path& file, int parts) {
    // Eye corners and the base of the nose, as fractions of the face box.
    const float points[5][2] = {{0.78f, 0.38f}, {0.62f, 0.38f}, {0.22f, 0.38f}, {0.38f, 0.38f}, {0.5f, 0.68f}};
    dlib::matrix<float, 0, 1> shape(2 * parts);
    for (int i = 0; i < parts; ++i) {
        shape(2 * i) = points[i % 5][0] + 0.01f * static_cast<float>(i / 5);
        shape(2 * i + 1) = points[i % 5][1];
    }
    dlib::shape_predictor predictor(shape, {}, {});
    std::ofstream out(file, std::ios::binary);
    dlib::serialize(predictor, out);
}

void writeGroupingModels(const std::filesystem::path& folder) {
    std::ofstream(folder / batch::kFaceRecognitionFile, std::ios::binary) << randomNetworkBytes();
    writeLandmarkModel(folder / batch::kFivePointFile, 5);
}

}  // namespace kadrello::test
