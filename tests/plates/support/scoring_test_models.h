#pragma once
// Tiny scoring models of the pair and eye models' shapes: an image input 1 × height × width × 1 and a
// landmark input 1 × n, and an output 1 × k whose value u is
//   Σ imageWeights[u] · image + Σ landmarkWeights[u] · landmarks + bias[u].
// Header-only, for the tests of the choice and of the run's selection step.
#include <vector>

#include "ml/support/tiny_tflite.h"

namespace kadrello::test {

inline std::vector<uint8_t> scoringModelBytes(int height, int width, int n, const std::vector<float>& imageWeights,
                                              const std::vector<float>& landmarkWeights, const std::vector<float>& bias) {
    const int k = static_cast<int>(bias.size());
    TinyTflite m;
    const int image = m.tensor("image", {1, height, width, 1});
    const int landmarks = m.tensor("landmarks", {1, n});
    const int wImage = m.floatConstant("w_image", {k, height * width}, imageWeights);
    const int wLandmarks = m.floatConstant("w_landmarks", {k, n}, landmarkWeights);
    const int b = m.floatConstant("bias", {k}, bias);
    const int zero = m.floatConstant("zero", {k}, std::vector<float>(k, 0.0f));
    const int fromImage = m.tensor("from_image", {1, k});
    const int fromLandmarks = m.tensor("from_landmarks", {1, k});
    const int out = m.tensor("scores", {1, k});
    m.addOperator(op::FullyConnected, {image, wImage, b}, {fromImage});
    m.addOperator(op::FullyConnected, {landmarks, wLandmarks, zero}, {fromLandmarks});
    m.addOperator(op::Add, {fromImage, fromLandmarks}, {out});
    m.setInputs({image, landmarks});
    m.setOutputs({out});
    return m.bytes();
}

// Weight rows of `depth` values, row u reading the single element positions[u].
inline std::vector<float> probeRows(int depth, const std::vector<int>& positions) {
    std::vector<float> w(positions.size() * depth, 0.0f);
    for (size_t row = 0; row < positions.size(); ++row) w[row * depth + positions[row]] = 1.0f;
    return w;
}

}  // namespace kadrello::test
