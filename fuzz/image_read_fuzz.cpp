// A photograph file of any content: the reader returns an upright 3-channel picture with its colour
// record, or throws ImageFileError. A crash, a sanitizer report or any other exception is a fault.
// Every input is passed on, as the program passes every file named like a photograph: telling what
// is a picture is the reader's own job.
#include "fuzz_support.h"
#include "render/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kadrello::fuzz::ScratchFolder scratch;
    const auto file = scratch.write("photo.jpg", data, size);
    try {
        const auto read = kadrello::render::my_imread(file);
        if (read.image.empty() || read.image.type() != CV_8UC3) std::abort();
    } catch (const kadrello::render::ImageFileError&) {
    }
    return 0;
}
