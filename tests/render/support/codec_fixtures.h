#pragma once
// JPEG and PNG files built for the decoder tests with libjpeg, libpng and zlib directly: scan scripts,
// arithmetic coding, files cut or spliced between scans, every PNG colour type and bit depth, and PNG
// chunks placed by hand.
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::test {

// One scan of a libjpeg scan script: components, spectral band, successive approximation.
struct Scan {
    std::vector<int> components;
    int ss = 0, se = 63, ah = 0, al = 0;
};

struct JpegRecipe {
    cv::Mat image;                 // CV_8UC1 (grey) or CV_8UC3 (blue-green-red)
    bool progressive = false;      // libjpeg's standard progression unless `scans` is given
    std::vector<Scan> scans;       // a script of their own (progressive when any band is not 0..63)
    bool arithmetic = false;
    bool fullChroma = false;       // 4:4:4 instead of 4:2:0
    int restartInterval = 0;       // in MCU rows
};
std::string encodeJpeg(const JpegRecipe& recipe);

// A JPEG cut into its parts: everything before the first scan, each scan from its SOS marker (with
// the tables written before the next scan), and the end marker.
struct JpegParts {
    std::string header;
    std::vector<std::string> scans;
    std::string end;
    std::string joined(const std::vector<std::size_t>& which, bool withEnd = true) const;
};
JpegParts splitScans(const std::string& jpeg);

// libjpeg's warnings for a file, decoded plainly: their message codes.
std::vector<int> jpegWarnings(const std::string& jpeg);

struct PngRecipe {
    int width = 8, height = 8;
    int colourType = 2;  // PNG_COLOR_TYPE_*
    int bitDepth = 8;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk
    std::uint32_t seed = 1;     // of the pseudo-random samples
};
std::string encodePng(const PngRecipe& recipe);

// A PNG chunk of the given type and data, with its length and checksum.
std::string pngChunk(const std::string& type, const std::string& data);
// Inserts chunks right after the IHDR chunk.
std::string withChunksAfterHeader(const std::string& png, const std::vector<std::string>& chunks);
std::string zlibCompressed(const std::string& data);

// A `width` × `height` RGB PNG whose one zlib stream goes on after the rows with `trailingBytes`
// bytes (zeros, or noise that does not compress), split into IDAT chunks of `chunkBytes`.
std::string pngWithTrailingImageData(int width, int height, std::size_t trailingBytes, bool trailingNoise,
                                     std::size_t chunkBytes);
// An ICC profile whose header libpng accepts for an RGB picture, of `size` bytes (at least 132).
std::string iccProfileForPng(std::size_t size);

cv::Mat noiseImage(int width, int height, int type, std::uint32_t seed = 5);

}  // namespace kadrello::test
