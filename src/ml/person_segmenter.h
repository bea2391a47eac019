#pragma once
// Person segmentation with the shipped selfie segmentation model ("selfie_segmenter.tflite" in the
// resource folder's models), standing in for the segmenter task library that cannot be installed here.
// The model is loaded once per process and shared; the functions may be called from any thread.
#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace kadrello::ml {

class TfliteModel;

// The resource name of the segmentation model.
inline constexpr const char* kSelfieSegmenterModel = "selfie_segmenter.tflite";

// The segmentation model, loaded once; refused (ModelRefusal) unless it takes one image 1×H×W×3 and
// gives first a mask 1×H×W×1.
std::shared_ptr<TfliteModel> segmenterModel();

// The refusal box's reason for an answer that holds a value that is no number or infinite.
inline constexpr const char* kNotANumberReason = "答えに数値でない値が含まれています";

// Refuses (ModelRefusal naming `model`'s file and `what`) a mask that holds a value that is no number or
// infinite: every comparison with it is false, so it would pass any range test and reach a byte.
void requireFiniteMask(const cv::Mat& mask, const TfliteModel& model, const std::string& what);

// Person confidence per pixel, CV_32FC1 of the image's size, 0..1 (1 = person). Thread-safe. Both
// functions throw ModelRefusal when the model's mask holds a value that is no number or infinite.
cv::Mat personConfidence(const cv::Mat& bgr);
// The segmenter's category mask: CV_8UC1 of the image's size, 255 = background, 0 = person.
cv::Mat personCategoryMask(const cv::Mat& bgr);

}  // namespace kadrello::ml
