#pragma once
// PNG decoding straight through libpng, with the limits that OpenCV's codec does not set: no text chunk
// is inflated, ancillary chunks are counted and capped, and the decode ends with the picture's last
// row, whatever compressed data follows it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/errors.h"
#include "render/decode_budget.h"

namespace kadrello::render::png {

class PngError : public Error {
public:
    using Error::Error;
};

struct DecodedPng {
    cv::Mat bgr;                          // CV_8UC3
    std::optional<std::string> icc;       // the iCCP chunk's profile, inflated
    std::optional<std::string> exifTiff;  // the eXIf chunk
    std::vector<std::string> warnings;    // libpng's, about a file it read all the same
};

// Called with the header's width and height and what the decode will hold, before any pixel memory is
// taken; it throws to refuse the picture.
using SizeCheck = std::function<void(const DecodeDemand& demand)>;

// No ancillary chunk (the profile inflated, or the EXIF block) may take more; a profile is rarely
// above 1 MB.
inline constexpr std::size_t kMaxChunkBytes = std::size_t{8} << 20;
// Ancillary chunks kept at most; libpng skips the ones after (tEXt, zTXt, iTXt and sPLT are skipped
// uninflated anyway).
inline constexpr unsigned kMaxAncillaryChunks = 100;

// Decodes any PNG (grey, palette, colour, with or without alpha, 1 to 16 bits, interlaced or not) to
// blue-green-red 8 bits as OpenCV's reader does: alpha and the transparency chunk are dropped, 16-bit
// samples keep their high byte. Throws PngError when the data is not PNG, is damaged, or ends before
// the last row; whatever `checkSize` or the thread's stop check throws passes through.
DecodedPng decode(const std::string& bytes, const SizeCheck& checkSize);

}  // namespace kadrello::render::png
