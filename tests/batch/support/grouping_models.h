#pragma once
// The grouping's two dlib model files, made by the tests: a face-recognition network of the real type
// with random weights, and a 5-point landmark model that places its points at fixed places of the face
// box (a predictor without regression trees).
#include <filesystem>

namespace kadrello::test {

// Writes both files under their names into `folder`. The network is made once per test program.
void writeGroupingModels(const std::filesystem::path& folder);

// Writes a landmark model that places `parts` points.
void writeLandmarkModel(const std::filesystem::path& file, int parts);

}  // namespace kadrello::test
