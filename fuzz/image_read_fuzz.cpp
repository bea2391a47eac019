// A photograph file of any content: the reader returns an upright 3-channel picture with its colour
// record, or throws ImageFileError. A crash, a sanitizer report or any other exception is a fault.
// Only JPEG and PNG files are passed on: other formats go to OpenCV's own decoders, not ours.
#include <cstring>

#include "fuzz_support.h"
#include "render/image_io.h"

namespace {

bool jpegOrPng(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return true;
    return size >= sizeof kPng && std::memcmp(data, kPng, sizeof kPng) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kadrello::fuzz::ScratchFolder scratch;
    if (!jpegOrPng(data, size)) return -1;
    const auto file = scratch.write("photo.jpg", data, size);
    try {
        const auto read = kadrello::render::my_imread(file);
        if (read.image.empty() || read.image.type() != CV_8UC3) std::abort();
    } catch (const kadrello::render::ImageFileError&) {
    }
    return 0;
}
