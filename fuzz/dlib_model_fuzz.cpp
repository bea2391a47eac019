// A dlib model file of any content, as a studio may leave a damaged one in the models folder: loading it
// as an object detector (with or without the trainer's trailer) or as a shape predictor either succeeds
// or throws ModelLoadError. Anything else is a fault. The first byte picks the kind.
#include <cstdint>

#include "fuzz_support.h"
#include "face/dlib_models.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const kadrello::fuzz::ScratchFolder scratch;
    const auto file = scratch.write("model.dat", data + 1, size - 1);
    try {
        if (data[0] % 2 == 0) kadrello::face::DlibFileDetector::load(file);
        else kadrello::face::DlibFramePredictor::load(file);
    } catch (const kadrello::face::ModelLoadError&) {
    }
    return 0;
}
