// A dlib model file of any content, as a studio may leave a damaged one in the models folder: loading it
// as an object detector (with or without the trainer's trailer) or as a shape predictor either succeeds
// or throws ModelLoadError. A model that loads then runs once on a small image, so that a file which
// passes the checks but makes dlib index out of bounds while it detects or predicts is found too.
// Anything else is a fault. The first byte picks the kind.
#include <cstdint>

#include <dlib/opencv/cv_image.h>
#include <opencv2/core.hpp>

#include "fuzz_support.h"
#include "face/dlib_models.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0) detect(bytes);
        else predict(bytes);
    } catch (const kadrello::face::ModelLoadError&) {
    }
    return 0;
}
