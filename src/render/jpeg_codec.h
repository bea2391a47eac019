#pragma once
// JPEG decoding and encoding straight through libjpeg-turbo, for the parts that OpenCV's codec does not
// expose: the APP markers (EXIF, ICC), the JFIF density, Huffman optimisation and a truncated file
// reported as a failure instead of being padded with grey.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/errors.h"
#include "render/decode_budget.h"

namespace kadrello::render::jpeg {

class JpegError : public Error {
public:
    using Error::Error;
};

struct DecodedJpeg {
    cv::Mat bgr;                          // CV_8UC3
    std::optional<std::string> exifTiff;  // first "Exif\0\0" APP1 payload without those six bytes
    std::optional<std::string> icc;       // reassembled APP2 ICC profile
};

// Called with the frame header's width and height and what the decode will hold, before any pixel
// memory is taken; it throws to refuse the picture.
using SizeCheck = std::function<void(const DecodeDemand& demand)>;

// Decodes any baseline or progressive JPEG (colour, grey, CMYK, YCCK) to blue-green-red. Throws
// JpegError when the data is not JPEG, is damaged beyond libjpeg's recovery, or lacks part of the
// picture (it ends early, the frame claims more than the data holds, the entropy data is corrupt, a
// component never appears in a scan or a progressive one never gets its DC scan), or has more than
// 300 scans; whatever `checkSize` or the thread's stop check throws passes through. The EXIF and ICC
// markers are taken from the bytes themselves; libjpeg keeps no copy of any marker.
DecodedJpeg decode(const std::string& bytes, const SizeCheck& checkSize);

struct EncodeOptions {
    int quality = 75;
    std::optional<int> dpi;                 // JFIF density in dots per inch; none: aspect 1:1
    bool optimize = false;                  // optimised Huffman tables
    const std::string* exifTiff = nullptr;  // written as an "Exif\0\0" APP1 marker
    const std::string* icc = nullptr;       // written as APP2 ICC_PROFILE markers
};

// Largest EXIF block (TIFF part) that fits one APP1 marker with its "Exif\0\0" header.
inline constexpr std::size_t kMaxExifTiffBytes = 65533 - 6;
// Largest ICC profile that fits the 255 APP2 markers a profile may span.
inline constexpr std::size_t kMaxIccBytes = std::size_t{255} * 65519;

// Encodes a CV_8UC3 blue-green-red image with libjpeg's default 2 × 2 chroma subsampling. Throws
// JpegError.
std::string encode(const cv::Mat& bgr, const EncodeOptions& options);

}  // namespace kadrello::render::jpeg
