#pragma once
// The soft matte of a portrait (1 = person, 0 = background) for background replacement.
// With a matting model "modnet.tflite" installed in the resource folder's models, the matte is the
// model's: the picture stretched to 512 × 512, RGB in 0..1, channel-first 1×3×512×512 in, the first
// output's channel 0 out (or its one channel, when it is laid out channel first), scaled back to the
// picture with bicubic interpolation and clamped to 0..1.
// A matte that holds a value that is no number or infinite is refused (ModelRefusal): one such cell
// would spread over the picture as a hole.
// Without it, a stand-in derives the matte from the person segmentation, refined at the edge by a
// guided filter on the picture, which follows hair and shoulders closely on plain studio backgrounds.
#include <memory>

#include <opencv2/core.hpp>

namespace kadrello::ml {

class TfliteModel;

inline constexpr const char* kMattingModel = "modnet.tflite";

// The matting model, loaded once; refused (ModelRefusal) unless it takes one input 1×3×512×512 and
// gives first a matte 1×H×W×C (channel 0 read) or 1×1×H×W, of at least two rows and columns.
std::shared_ptr<TfliteModel> mattingModel();

// Whether the matting model file is installed (the stand-in is used otherwise).
bool mattingModelInstalled();

// CV_32FC1 of the picture's size, 0..1. Throws ModelError when an installed model cannot be loaded,
// has other tensor shapes than the ones above or answers a matte as above. Thread-safe.
cv::Mat portraitMatte(const cv::Mat& bgr);

// The two sources, for tests and benchmarks.
cv::Mat modelMatte(const cv::Mat& bgr);
cv::Mat standInMatte(const cv::Mat& bgr);

}  // namespace kadrello::ml
