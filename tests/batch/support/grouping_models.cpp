#include "batch/support/grouping_models.h"

#include "batch/grouping_descriptor.h"
#include "batch/grouping_network_bytes.h"

#include <dlib/image_processing/shape_predictor.h>

#include <fstream>

namespace kadrello::test {
namespace {

// A network with random parameters; its bytes serve every test of the program.
const std::string& randomNetworkBytes() {
    static const std::string bytes = [] {
        cv::Mat chip(150, 150, CV_8UC3);
        for (int r = 0; r < chip.rows; ++r)
            for (int c = 0; c < chip.cols; ++c)
                chip.at<cv::Vec3b>(r, c) = {static_cast<unsigned char>(r), static_cast<unsigned char>(c), 90};
        return batch::passedNetworkBytes(chip);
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
