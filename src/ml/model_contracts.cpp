/*
 * Turns a tensor's mismatched shape into a ModelRefusal that states it twice, in Japanese for the
 * box and in English for the log.
 */
#include "ml/model_contracts.h"

#include <filesystem>

#include "ml/model_error.h"
#include "ml/tensor_shape.h"
#include "ml/tflite_model.h"

namespace kadrello::ml {

std::string modelFileName(const TfliteModel& model) {
    return std::filesystem::path(model.fileName()).filename().string();
}

std::string shapeWords(const std::vector<int>& shape) {
    return shape.empty() ? "スカラー" : shapeText(shape, ShapeStyle::Times);
}

// Compares nothing itself and throws on every call, so the caller must already have found that the
// shape breaks the contract.
void refuseTensor(const TfliteModel& model, const ContractTensor& tensor, const std::vector<int>& actual) {
    throw ModelRefusal(modelFileName(model),
                       tensor.name + "が " + tensor.expected + " ではなく " + shapeWords(actual) + " です",
                       "its " + tensor.logName + " is " + shapeText(actual) + ", not " + tensor.logExpected +
                           " as the program feeds and reads it");
}

}  // namespace kadrello::ml
