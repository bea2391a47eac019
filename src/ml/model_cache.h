#pragma once
// Models are loaded once per process and shared by the user-interface thread, the preview loaders and
// the batch worker.
#include <filesystem>
#include <memory>
#include <string>

#include "ml/tflite_model.h"

namespace kadrello::ml {

// The model file of that name in the resource folder's "models" folder.
std::filesystem::path modelFile(const std::string& name);

// The model of `file`, loaded and allocated on first use and kept for the life of the process.
// Thread-safe: concurrent first calls load the file once. A failed load is not remembered, so the
// next call tries again (a studio may install the file meanwhile).
std::shared_ptr<TfliteModel> sharedModel(const std::filesystem::path& file);

// sharedModel(modelFile(name)).
std::shared_ptr<TfliteModel> sharedResourceModel(const std::string& name);

}  // namespace kadrello::ml
