#include "batch/grouping_descriptor.h"

#include "batch/grouping_network.h"
#include "batch/grouping_network_bytes.h"
#include "face/dlib_models.h"
#include "face/dlib_models_checks.h"
#include "ml/model_error.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/image_transforms.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace kadrello::batch {
namespace {

constexpr double kDarkLimit = 120.0;
constexpr double kPercentile = 95.0;
constexpr unsigned long kChipSize = 150;
constexpr double kChipPadding = 0.25;

// The grouping joins a photograph to a person below a mean distance of 0.42, and takes one above 0.5
// for somebody else. A network that puts the trial's noise and gradient within 1e-4 of each other,
// thousands of times closer than it may put two photographs of one person, has lost what tells faces
// apart (every weight of its top layer zero, say): with it, everybody is one person.
constexpr double kAlikeDistance = 1e-4;

// The network's answer as a descriptor. One that holds a value that is not finite refuses `file`: its
// distance to every other descriptor is NaN or infinite, and the grouping cannot place the face.
Descriptor finiteDescriptor(const dlib::matrix<float, 0, 1>& values, const std::string& file) {
    for (long i = 0; i < values.size(); ++i)
        if (!std::isfinite(values(i)))
            throw ml::ModelRefusal(file, kDescriptorNotFiniteReason,
                                   "the network's descriptor is not finite: value " + std::to_string(i) + " of " +
                                       std::to_string(values.size()) + " is " + std::to_string(values(i)));
    return dlibVect_to_numpyNDArray(std::vector<float>(values.begin(), values.end()));
}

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

// The bytes of a network after one forward pass over `chipRgb`, changed by `change` before they are written.
std::string changedPassedBytes(const cv::Mat& chipRgb, const std::function<void(recognition_net::Network&)>& change) {
    const dlib::matrix<dlib::rgb_pixel> chip = dlibChip(chipRgb);
    dlib::set_dnn_prefer_smallest_algorithms();
    recognition_net::Network network;
    network(chip);  // dlib makes a network's parameters at its first forward pass
    change(network);
    return bytesOf(network);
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
    const Descriptor descriptor = finiteDescriptor(impl_->network(chip), kFaceRecognitionFile);

    FaceDescription out;
    out.chip = cv::Mat(static_cast<int>(chip.nr()), static_cast<int>(chip.nc()), CV_8UC3);
    for (long r = 0; r < chip.nr(); ++r)
        for (long c = 0; c < chip.nc(); ++c)
            out.chip.at<cv::Vec3b>(r, c) = {chip(r, c).red, chip(r, c).green, chip(r, c).blue};
    out.descriptor = descriptor;
    return out;
}

Descriptor describeChipOnce(const std::string& networkBytes, const std::string& name, const cv::Mat& chipRgb) {
    const dlib::matrix<dlib::rgb_pixel> chip = dlibChip(chipRgb);
    recognition_net::Network network = networkFromBytes(networkBytes, name);
    return finiteDescriptor(network(chip), name);
}

std::array<cv::Mat, 2> trialChips() {
    const int side = static_cast<int>(kChipSize);
    cv::Mat noise(side, side, CV_8UC3);
    cv::RNG random(20231018);
    random.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(128), cv::Scalar::all(40));
    cv::Mat gradient(side, side, CV_8UC3);
    for (int r = 0; r < gradient.rows; ++r)
        for (int c = 0; c < gradient.cols; ++c)
            gradient.at<cv::Vec3b>(r, c) = {cv::saturate_cast<uchar>(255 * r / (gradient.rows - 1)),
                                            cv::saturate_cast<uchar>(255 * c / (gradient.cols - 1)),
                                            cv::saturate_cast<uchar>(255 - 255 * (r + c) / (gradient.rows + gradient.cols - 2))};
    return {noise, gradient};
}

void refuseAlikeDescriptors(const Descriptor& a, const Descriptor& b, const std::string& file) {
    const double distance = descriptorDistance(a, b);
    if (distance < kAlikeDistance)
        throw ml::ModelRefusal(file, kDescriptorsAlikeReason,
                               "the network describes two chips with nothing in common alike (distance " +
                                   std::to_string(distance) + ")");
}

std::string unpassedNetworkBytes() { return bytesOf(recognition_net::Network()); }

std::string passedNetworkBytes(const cv::Mat& chipRgb, std::optional<ParameterCut> cut) {
    return changedPassedBytes(chipRgb, [&](recognition_net::Network& network) {
        if (!cut) return;
        dlib::resizable_tensor& params = parametersOf(network, cut->layer);
        if (cut->values >= params.size())
            throw std::logic_error("a cut must leave fewer than the " + std::to_string(params.size()) + " values made");
        params.set_size(static_cast<long long>(cut->values));
    });
}

std::string passedNetworkBytesWithDescriptorWeights(const cv::Mat& chipRgb, float weight) {
    return changedPassedBytes(chipRgb, [&](recognition_net::Network& network) {
        parametersOf(network, ParameterCut::descriptor) = weight;
    });
}

void deserializeUnchecked(const std::string& bytes) {
    std::istringstream in(bytes);
    recognition_net::Network network;
    dlib::deserialize(network, in);
}

}  // namespace kadrello::batch
