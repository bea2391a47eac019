// The face-recognition network file is walked before dlib reads it: networks of the grouping's type, as
// dlib writes them before and after their parameters exist, pass; a file whose tensors dlib would size
// from negative or huge numbers, that ends inside a tensor, that lays out other layers or whose
// weights lie outside their layer's parameters is refused, with the reason in the error.
#include "batch/grouping_network_bytes.h"
#include "face/dlib_models_checks.h"
#include "support/test_support.h"

#include <dlib/dnn.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace kadrello::face {
namespace {

using batch::ParameterCut;

cv::Mat setUpChip() {
    cv::Mat chip(150, 150, CV_8UC3);
    for (int r = 0; r < chip.rows; ++r)
        for (int c = 0; c < chip.cols; ++c) chip.at<cv::Vec3b>(r, c) = {static_cast<unsigned char>(r), 40, 90};
    return chip;
}

const std::string& setUpBytes() {
    static const std::string bytes = batch::passedNetworkBytes(setUpChip());
    return bytes;
}

std::string refusal(const std::string& bytes) {
    try {
        checkRecognitionNetworkFile(bytes);
    } catch (const dlib::serialization_error& e) {
        return e.what();
    }
    return "";
}


TEST(RecognitionNetworkCheck, NetworksOfTheTypePass) {
    EXPECT_EQ(refusal(batch::unpassedNetworkBytes()), "");
    ASSERT_GT(setUpBytes().size(), size_t(20) << 20);  // 5.6 million parameters
    EXPECT_EQ(refusal(setUpBytes()), "");
    // The same network as it is trained, with batch normalisations where the file for use has affine
    // layers: dlib writes them as "bn_con2" with four tensors of statistics (see tests/data/face/README.md).
    const std::string trainingForm = test::readFile(test::dataFile("face/recognition-network-training-form.dat"));
    ASSERT_NE(trainingForm.find("bn_con2"), std::string::npos);
    EXPECT_EQ(refusal(trainingForm), "");
    // dlib reads that form into the network of the file for use.
    EXPECT_NO_THROW(batch::deserializeUnchecked(trainingForm));
}

// The bytes of the network before its first pass with one field of the first convolution (the one
// over the image, whose details dlib writes first) replaced: its sizes follow its name as
// "\x01\x02" (the tensor's version) and four zeros ("\x01\x00" each), then its filter count and its
// kernel's rows, each a length byte and the value.
std::string withFirstConvolution(const std::string& from, const std::string& to) {
    std::string bytes = batch::unpassedNetworkBytes();
    const std::string prefix = std::string("\x05" "con_5", 6);
    const size_t at = bytes.find(prefix + from);
    if (at == std::string::npos) throw std::logic_error("the first convolution is not where the test expects it");
    return bytes.replace(at + prefix.size(), from.size(), to);
}

const std::string kEmptyTensorThenFilters("\x01\x02\x01\x00\x01\x00\x01\x00\x01\x00\x01\x20\x01\x07", 14);

struct DamagedNetwork {
    const char* name;
    std::function<std::string()> bytes;
    const char* reason;
};

void PrintTo(const DamagedNetwork& c, std::ostream* out) { *out << c.name; }

class DamagedNetworkTest : public ::testing::TestWithParam<DamagedNetwork> {};

TEST_P(DamagedNetworkTest, IsRefusedSayingWhy) {
    const std::string message = refusal(GetParam().bytes());
    EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedNetworkTest,
    ::testing::Values(
        // Found in review: dlib skipped the allocation and wrote the values through a null pointer.
        DamagedNetwork{"review_file_negative_sample_count",
                       [] { return test::readFile(test::dataFile("face/facerec-net-negative-tensor-dim.dat")); },
                       "a tensor size is negative (-4736)"},
        DamagedNetwork{"tensor_of_2_to_the_40_samples",
                       [] {
                           return withFirstConvolution(kEmptyTensorThenFilters,
                                                       std::string("\x01\x02\x06\x00\x00\x00\x00\x00\x01", 9) +
                                                           kEmptyTensorThenFilters.substr(4));
                       },
                       "a tensor is implausibly large"},
        // Found by the fuzz target: dlib sizes a string from its stated length before reading it.
        DamagedNetwork{"name_of_2_to_the_40_characters",
                       [] {
                           std::string bytes = batch::unpassedNetworkBytes();
                           const std::string loss = std::string("\x01\x0d" "loss_metric_2", 15);
                           const size_t at = bytes.find(loss);
                           if (at == std::string::npos) throw std::logic_error("the loss is not where the test expects it");
                           return bytes.replace(at, 2, std::string("\x06\x00\x00\x00\x00\x00\x01", 7));
                       },
                       "a name is implausibly long"},
        DamagedNetwork{"file_ending_inside_a_tensor", [] { return setUpBytes().substr(0, setUpBytes().size() / 2); },
                       "values exceeds the file"},
        DamagedNetwork{"sixteen_filters_where_the_type_has_32",
                       [] {
                           std::string to = kEmptyTensorThenFilters;
                           to[11] = '\x10';
                           return withFirstConvolution(kEmptyTensorThenFilters, to);
                       },
                       "a convolution layer is not the one the network has there"},
        DamagedNetwork{"another_layer_sequence",
                       [] {
                           using namespace dlib;
                           using Shallow = loss_metric<fc_no_bias<128, avg_pool_everything<
                               con<32, 7, 7, 2, 2, input_rgb_image_sized<150>>>>>;
                           std::ostringstream out;
                           serialize(Shallow(), out);
                           return out.str();
                       },
                       "has the unknown version"},
        // dlib reads the descriptor's weights as a view into its parameters, unchecked.
        DamagedNetwork{"descriptor_parameters_shorter_than_its_weights",
                       [] { return batch::passedNetworkBytes(setUpChip(), ParameterCut{ParameterCut::descriptor, 16}); },
                       "the parameters of a descriptor layer are fewer than its weights"},
        // The convolution over the image holds 32 × 3 × 7 × 7 weights and 32 biases: parameters that
        // hold the weights but not the biases are as short.
        DamagedNetwork{"convolution_parameters_holding_its_weights_only",
                       [] {
                           return batch::passedNetworkBytes(
                               setUpChip(), ParameterCut{ParameterCut::imageConvolution, 32 * 3 * 7 * 7});
                       },
                       "the parameters of a convolution layer are fewer than its weights"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kadrello::face
