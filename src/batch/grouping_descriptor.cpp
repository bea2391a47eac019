#include "batch/grouping_descriptor.h"

#include "batch/grouping_network.h"
#include "batch/grouping_network_bytes.h"
#include "face/dlib_models.h"
#include "face/dlib_models_checks.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace kadrello::batch {
namespace {

constexpr double kDarkLimit = 120.0;
constexpr double kPercentile = 95.0;
constexpr unsigned long kChipSize = 150;
constexpr double kChipPadding = 0.25;

recognition_net::Network networkFromBytes(const std::string& bytes, const std::string& name) {
    std::istringstream in(bytes);
    recognition_net::Network network;
    try {
        face::checkRecognitionNetworkFile(bytes);
        dlib::deserialize(network, in);
    } catch (const std::exception& e) {
        // A damaged file may ask dlib for absurd sizes (bad_alloc, length_error): a bad file all the same.
        std::throw_with_nested(face::ModelLoadError("model file cannot be read: " + name + ": " + e.what()));
    }
    return network;
}

dlib::matrix<dlib::rgb_pixel> dlibChip(const cv::Mat& chipRgb) {
    CV_Assert(chipRgb.type() == CV_8UC3 && chipRgb.rows == int(kChipSize) && chipRgb.cols == int(kChipSize));
    dlib::matrix<dlib::rgb_pixel> chip(chipRgb.rows, chipRgb.cols);
    for (long r = 0; r < chip.nr(); ++r)
        for (long c = 0; c < chip.nc(); ++c) {
            const auto& pixel = chipRgb.at<cv::Vec3b>(int(r), int(c));
            chip(r, c) = dlib::rgb_pixel(pixel[0], pixel[1], pixel[2]);
        }
    return chip;
}

std::string bytesOf(const recognition_net::Network& network) {
    std::ostringstream out;
    dlib::serialize(network, out);
    return out.str();
}

dlib::resizable_tensor& parametersOf(recognition_net::Network& network, ParameterCut::Layer layer) {
    using Network = recognition_net::Network;
    auto& convolution = dlib::layer<Network::num_layers - 2>(network).layer_details();
    static_assert(std::is_same_v<std::decay_t<decltype(convolution)>, dlib::con_<32, 7, 7, 2, 2>>,
                  "the layer next to the input is the convolution over the image");
    dlib::tensor& params = layer == ParameterCut::descriptor ? dlib::layer<1>(network).layer_details().get_layer_params()
                                                             : convolution.get_layer_params();
    return dynamic_cast<dlib::resizable_tensor&>(params);
}

}  // namespace

double descriptorDistance(const Descriptor& a, const Descriptor& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

double brightness95(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty());
    std::array<size_t, 256> counts{};
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* row = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x) ++counts[std::max({row[x][0], row[x][1], row[x][2]})];
    }
    // The value at a sorted position, read from the counts.
    const auto valueAt = [&](size_t position) {
        size_t seen = 0;
        for (int v = 0; v < 256; ++v) {
            seen += counts[v];
            if (position < seen) return static_cast<double>(v);
        }
        return 255.0;
    };
    const size_t n = bgr.total();
    const double rank = kPercentile / 100.0 * static_cast<double>(n - 1);
    const auto below = static_cast<size_t>(std::floor(rank));
    const double low = valueAt(below);
    const double high = below + 1 < n ? valueAt(below + 1) : low;
    return low + (high - low) * (rank - static_cast<double>(below));
}

bool tooDarkForGrouping(const cv::Mat& cropBgr) { return brightness95(cropBgr) < kDarkLimit; }

struct DescriptorModels::Impl {
    recognition_net::Network network;
    dlib::shape_predictor landmarks;
};

DescriptorModels::DescriptorModels(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DescriptorModels::~DescriptorModels() = default;

std::unique_ptr<DescriptorModels> DescriptorModels::load(const std::filesystem::path& modelsFolder) {
    auto impl = std::make_unique<Impl>();
    const auto networkFile = modelsFolder / kFaceRecognitionFile;
    impl->network = networkFromBytes(face::readModelFile(networkFile, ml::TrialRole::faceNetwork), networkFile.string());
    const auto predictorFile = modelsFolder / kFivePointFile;
    impl->landmarks = face::readShapePredictor(predictorFile);
    // The face chip is aligned on 5 landmarks (or on the 68 of the larger layout).
    if (impl->landmarks.num_parts() != 5 && impl->landmarks.num_parts() != 68)
        throw face::ModelLoadError("the landmark model must place 5 points, not " +
                                   std::to_string(impl->landmarks.num_parts()) + ": " + predictorFile.string());
    return std::unique_ptr<DescriptorModels>(new DescriptorModels(std::move(impl)));
}

FaceDescription DescriptorModels::describe(const cv::Mat& bgr, const dlib::rectangle& box) {
    CV_Assert(bgr.type() == CV_8UC3);
    std::lock_guard lock(mutex_);
    // The predictor reads mean intensities, the same in either channel order.
    const dlib::full_object_detection shape = impl_->landmarks(dlib::cv_image<dlib::bgr_pixel>(bgr), box);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    dlib::matrix<dlib::rgb_pixel> chip;
    dlib::extract_image_chip(dlib::cv_image<dlib::rgb_pixel>(rgb),
                             dlib::get_face_chip_details(shape, kChipSize, kChipPadding), chip);
    const dlib::matrix<float, 0, 1> values = impl_->network(chip);

    FaceDescription out;
    out.chip = cv::Mat(static_cast<int>(chip.nr()), static_cast<int>(chip.nc()), CV_8UC3);
    for (long r = 0; r < chip.nr(); ++r)
        for (long c = 0; c < chip.nc(); ++c)
            out.chip.at<cv::Vec3b>(r, c) = {chip(r, c).red, chip(r, c).green, chip(r, c).blue};
    out.descriptor = dlibVect_to_numpyNDArray(std::vector<float>(values.begin(), values.end()));
    return out;
}

Descriptor describeChipOnce(const std::string& networkBytes, const std::string& name, const cv::Mat& chipRgb) {
    const dlib::matrix<dlib::rgb_pixel> chip = dlibChip(chipRgb);
    recognition_net::Network network = networkFromBytes(networkBytes, name);
    const dlib::matrix<float, 0, 1> values = network(chip);
    return dlibVect_to_numpyNDArray(std::vector<float>(values.begin(), values.end()));
}

std::string unpassedNetworkBytes() { return bytesOf(recognition_net::Network()); }

std::string passedNetworkBytes(const cv::Mat& chipRgb, std::optional<ParameterCut> cut) {
    const dlib::matrix<dlib::rgb_pixel> chip = dlibChip(chipRgb);
    dlib::set_dnn_prefer_smallest_algorithms();
    recognition_net::Network network;
    network(chip);  // dlib makes a network's parameters at its first forward pass
    if (cut) {
        dlib::resizable_tensor& params = parametersOf(network, cut->layer);
        if (cut->values >= params.size())
            throw std::logic_error("a cut must leave fewer than the " + std::to_string(params.size()) + " values made");
        params.set_size(static_cast<long long>(cut->values));
    }
    return bytesOf(network);
}

void deserializeUnchecked(const std::string& bytes) {
    std::istringstream in(bytes);
    recognition_net::Network network;
    dlib::deserialize(network, in);
}

}  // namespace kadrello::batch
