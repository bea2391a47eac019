// A model file of any content: reading it and building the network either succeeds, with input and
// output details that name real tensors, or throws ModelError. Anything else is a fault.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ml/model_error.h"
#include "ml/tflite_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto model = kadrello::ml::TfliteModel::fromBytes(std::vector<std::uint8_t>(data, data + size), "fuzz.tflite");
        model->allocate_tensors();
        for (const auto& details : {model->get_input_details(), model->get_output_details()})
            for (const auto& tensor : details)
                if (tensor.index < 0) std::abort();
    } catch (const kadrello::ml::ModelError&) {
    }
    return 0;
}
