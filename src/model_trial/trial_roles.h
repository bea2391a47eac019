#pragma once
// What the trial program does with a model file's bytes in each role: load them exactly as the program
// does, then run the model once on an input of the kind a run gives it.
#include <string>

#include "ml/model_trial.h"

namespace kadrello::trial {

// A failure while the bytes are loaded (the program's own load would fail the same way).
class LoadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads `bytes` in `role` (throws LoadFailure naming the file as `name`) and runs the model once; returns the seconds that one
// inference, detection or prediction took. Any other exception is a failure of the run itself.
double loadAndRunOnce(ml::TrialRole role, const std::string& bytes, const std::string& name);

}  // namespace kadrello::trial
