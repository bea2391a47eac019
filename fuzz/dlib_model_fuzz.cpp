// A dlib model file of any content, as a studio may leave a damaged one in the models folder: loading it
// as an object detector (with or without the trainer's trailer) or as a shape predictor either succeeds
// or throws ModelLoadError. A model that loads then runs once on a small image, so that a file which
// passes the checks but makes dlib index out of bounds while it detects or predicts is found too.
// A face-recognition network is walked by its check and, when it passes, read by dlib as the grouping
// reads it (running the full network once per input would be far too slow here).
// Anything else is a fault. The first byte picks the kind (its remainder by 3).
#include <cstdint>
#include <sstream>
#include <string>

#include <dlib/opencv/cv_image.h>
#include <opencv2/core.hpp>

#include "batch/grouping_network.h"
#include "face/dlib_models.h"
#include "face/dlib_models_checks.h"

namespace {

// A small picture with edges in every direction, so that the features are not all zero.
const cv::Mat& smallImage() {
    static const cv::Mat image = [] {
        cv::Mat rgb(48, 40, CV_8UC3);
        for (int y = 0; y < rgb.rows; ++y)
            for (int x = 0; x < rgb.cols; ++x)
                rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 6), static_cast<uchar>(y * 5),
                                                    static_cast<uchar>((x * y) % 256));
        return rgb;
    }();
    return image;
}

// From the bytes, as the trial's child reads them: the loads from a file go through that child first.
void detect(const std::string& bytes) {
    kadrello::face::DlibFileDetector::fromBytes(bytes, "model.dat")->detect(smallImage());
}

void predict(const std::string& bytes) {
    const dlib::shape_predictor predictor = kadrello::face::shapePredictorFromBytes(bytes, "model.dat");
    predictor(dlib::cv_image<dlib::rgb_pixel>(smallImage()), dlib::rectangle(6, 8, 33, 39));
}

void readNetwork(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        kadrello::face::checkRecognitionNetworkFile(bytes);
        kadrello::batch::recognition_net::Network net;
        std::istringstream in(bytes);
        dlib::deserialize(net, in);
    } catch (const dlib::serialization_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] % 3 == 2) {
        readNetwork(data + 1, size - 1);
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 3 == 0) detect(bytes);
        else predict(bytes);
    } catch (const kadrello::face::ModelLoadError&) {
    }
    return 0;
}
