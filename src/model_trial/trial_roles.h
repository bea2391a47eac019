#pragma once
// What the trial program does with a model file's bytes in each role: load them exactly as the program
// does, then run the model once on an input of the kind a run gives it.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include <opencv2/core/mat.hpp>

#include "ml/model_trial.h"

namespace kadrello::trial {

// A failure while the bytes are loaded (the program's own load would fail the same way), of the kind
// the loader gave it.
class LoadFailure : public std::runtime_error {
public:
    explicit LoadFailure(const std::string& message, ml::ModelFault fault = ml::ModelFault::damaged)
        : std::runtime_error(message), fault_(fault) {}
    ml::ModelFault fault() const { return fault_; }

private:
    ml::ModelFault fault_;
};

// Whether `error` is, or wraps, a failure to get memory: std::bad_alloc or OpenCV's StsNoMem, thrown
// as such, nested in another error (std::throw_with_nested), or turned into another error's message by
// a loader that keeps only the text (OpenCV writes "(-4:Insufficient memory)" in every StsNoMem). A
// load that fails for the child's memory limit is the file taking too much memory, not a damaged file.
bool isOutOfMemory(const std::exception& error);

// Loads `bytes` in `role` (throws LoadFailure naming the file as `name`) and runs the model once; returns the seconds that one
// inference, detection or prediction took. Any other exception is a failure of the run itself.
double loadAndRunOnce(ml::TrialRole role, const std::string& bytes, const std::string& name);

// The seconds of a detector's trial: `detect` searches a photograph-like picture of the run's working
// size and a flat white one, and the longer search counts.
double detectionSeconds(const std::function<void(const cv::Mat&)>& detect);

}  // namespace kadrello::trial
