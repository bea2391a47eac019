#pragma once
// Failures of loading or running a model file. The message always names the file, so that a studio
// can tell which of its installed models is at fault.
#include "core/errors.h"

namespace kadrello::ml {

class ModelError : public Error {
public:
    using Error::Error;
};

}  // namespace kadrello::ml
