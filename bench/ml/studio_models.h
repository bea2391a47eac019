#pragma once
// Model files of the sizes a studio installs, written with random weights: ResNet-18 pair and eye
// models of the selection's contracts, a landmarker bundle whose landmark model is a small ResNet, a
// face-recognition network of the real type with its 5-point model, and plate and paper detectors.
// What they compute does not matter; their size and shape decide what a trial of them takes.
#include <filesystem>

namespace kadrello::bench {

// Writes the selection's files (pair models of both modes, eye model, landmarker bundle, grouping
// network and 5-point model) and the plate and paper detectors into `folder`.
void writeStudioModels(const std::filesystem::path& folder);

}  // namespace kadrello::bench
