#pragma once
// Matting models written by the tests of the background replacement and of the run-start check.
#include <cstdint>
#include <vector>

#include "ml/support/tiny_tflite.h"

namespace kadrello::test {

// A matting model that takes the picture channel last, 1×512×512×3, as many converted models do, and
// answers a matte 1×512×512×1 of its red channel: its input breaks the matting contract.
inline std::vector<uint8_t> channelLastInputMattingModel() {
    TinyTflite m;
    const int in = m.tensor("input", {1, 512, 512, 3});
    const int matte = m.tensor("matte", {1, 512, 512, 1});
    m.addOperator(op::Conv2d, {in, m.floatConstant("w", {1, 1, 1, 3}, {1.0f, 0.0f, 0.0f}), -1}, {matte},
                  {options::Conv2d, {{1, OptionField::Int, 1}, {2, OptionField::Int, 1}}});
    m.setInputs({in});
    m.setOutputs({matte});
    return m.bytes();
}

}  // namespace kadrello::test
