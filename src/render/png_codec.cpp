#include "render/png_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <png.h>

#include "core/stop_check.h"

// libpng reports errors through a callback that must not return; it leaves by longjmp to the setjmp in
// the function that called into libpng. Those functions hold no object with a destructor, and the
// callbacks libpng calls store what they need in the state struct and never throw.

namespace kadrello::render::png {
namespace {

// libpng's own width and height checks come before ours (the pixel bound); a PNG of one row of
// 160 million pixels is still a PNG.
constexpr png_uint_32 kMaxSide = 160'000'000;
// The compressed data is handed over a piece at a time: between pieces the decode looks at the stop
// check and at whether the picture is complete.
constexpr std::size_t kPieceBytes = 32 * 1024;
constexpr std::size_t kWarningsKept = 5;
constexpr char kEndsEarly[] = "damaged: the data ends before the picture is complete";
constexpr char kUndecodable[] = "damaged: the PNG data cannot be decoded";

struct DecodeState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    std::vector<std::string> warnings;
    std::size_t warningsDropped = 0;
    bool headerRead = false;
    bool lastRowDone = false;
    png_uint_32 width = 0, height = 0;
    bool interlaced = false;
    std::size_t outputRowBytes = 0;
    std::size_t unconsumed = 0;  // of the piece being fed, when libpng paused inside it
    unsigned char* pixels = nullptr;  // the picture's rows once the size check admitted it
    std::size_t pixelStep = 0;
    cv::Mat bgr;
};

DecodeState& stateOf(png_structp png) { return *static_cast<DecodeState*>(png_get_progressive_ptr(png)); }

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* s = static_cast<DecodeState*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", message);
    png_longjmp(png, 1);
}

// The reader that knows the file's name logs them. A crafted file can raise one for each of thousands
// of chunks: the first few are kept, the rest counted.
void onWarning(png_structp png, png_const_charp message) {
    auto* s = static_cast<DecodeState*>(png_get_error_ptr(png));
    if (s->warnings.size() >= kWarningsKept) {
        ++s->warningsDropped;
        return;
    }
    try {
        s->warnings.emplace_back(message);
    } catch (...) {
        ++s->warningsDropped;  // nothing may leave a callback through libpng
    }
}

std::vector<std::string> warningsOf(DecodeState& s) {
    if (s.warningsDropped > 0) s.warnings.push_back("and " + std::to_string(s.warningsDropped) + " more warnings");
    return std::move(s.warnings);
}

// OpenCV's reading for a colour result: 8 bits, no alpha, grey and palette expanded, blue first.
void setOutputTransforms(png_structp png, png_infop info) {
    const int colourType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (bitDepth == 16) png_set_strip_16(png);
    png_set_strip_alpha(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if ((colourType & PNG_COLOR_MASK_COLOR) != 0) png_set_bgr(png);
    else png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// At the first image data chunk: the header and the chunks before it are read. The decode pauses so
// that the size check and the pixel memory are dealt with outside libpng.
void onInfo(png_structp png, png_infop info) {
    DecodeState& s = stateOf(png);
    setOutputTransforms(png, info);
    s.width = png_get_image_width(png, info);
    s.height = png_get_image_height(png, info);
    s.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    s.outputRowBytes = png_get_rowbytes(png, info);
    s.headerRead = true;
    s.unconsumed = png_process_data_pause(png, 0);
}

// With interlace handling every pass delivers each row of the picture (rows the pass does not touch
// come as null), so the picture is complete with the last row of the last pass.
void onRow(png_structp png, png_bytep row, png_uint_32 rowNumber, int pass) {
    DecodeState& s = stateOf(png);
    if (s.pixels == nullptr || rowNumber >= s.height || s.lastRowDone) return;
    unsigned char* target = s.pixels + std::size_t{rowNumber} * s.pixelStep;
    if (s.interlaced) png_progressive_combine_row(png, target, row);
    else if (row != nullptr) std::memcpy(target, row, s.outputRowBytes);
    const int lastPass = s.interlaced ? 6 : 0;
    // No pause here: libpng's pause inside the image data leaves its input count wrong. libpng stops
    // inflating at the first byte past the last row by itself, and the rest is not fed.
    if (rowNumber + 1 == s.height && pass == lastPass) s.lastRowDone = true;
}

bool createReader(DecodeState& s) {
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, onError, onWarning);
    if (s.png == nullptr) return false;
    s.info = png_create_info_struct(s.png);
    return s.info != nullptr;
}

// Chunks of text and suggested palettes are of no use here, and a zTXt or iTXt chunk can inflate to
// megabytes: they are skipped as unknown chunks, with their checksums checked.
const png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT";
// libpng's reader of the EXIF chunk is not in its progressive path: the chunk is kept as an unknown
// one, within the chunk cap and the count of kept chunks.
const png_byte kExifChunk[] = "eXIf";

bool setUpReader(DecodeState& s) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_user_limits(s.png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(s.png, kMaxAncillaryChunks);
    png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, 4);
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
    png_set_progressive_read_fn(s.png, &s, onInfo, onRow, nullptr);
    return true;
}

bool feedPiece(DecodeState& s, const unsigned char* data, std::size_t size) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_process_data(s.png, s.info, const_cast<png_bytep>(data), size);
    return true;
}

// Every sample comes out as one byte of three channels; anything else is a transform libpng refused.
bool outputIsBgr8(const DecodeState& s) {
    return png_get_channels(s.png, s.info) == 3 && png_get_bit_depth(s.png, s.info) == 8 &&
           s.outputRowBytes == std::size_t{s.width} * 3;
}

// The decoder's own rows beside the picture: two rows of the stored format (the row and the one
// before it, at most 8 bytes a pixel) and zlib's window.
std::uint64_t decodeDemandBytes(const DecodeState& s) {
    const std::uint64_t storedRow = std::uint64_t{s.width} * 8 + 1;
    return std::uint64_t{s.width} * s.height * 3 + 2 * storedRow + (std::uint64_t{1} << 16);
}

void admitPicture(DecodeState& s, const SizeCheck& checkSize) {
    checkSize(DecodeDemand{s.width, s.height, decodeDemandBytes(s)});
    if (!outputIsBgr8(s)) throw PngError(kUndecodable);
    s.bgr.create(static_cast<int>(s.height), static_cast<int>(s.width), CV_8UC3);
    s.pixels = s.bgr.data;
    s.pixelStep = s.bgr.step;
}

std::string failureOf(const DecodeState& s) {
    if (s.message[0] == '\0') return kUndecodable;
    return std::string(kUndecodable) + " (" + s.message + ")";
}

void readPicture(DecodeState& s, const std::string& bytes, const SizeCheck& checkSize) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    while (at < bytes.size() && !s.lastRowDone) {
        checkForStop();
        const std::size_t piece = std::min(kPieceBytes, bytes.size() - at);
        s.unconsumed = 0;
        if (!feedPiece(s, data + at, piece)) throw PngError(failureOf(s));
        at += piece - std::min(s.unconsumed, piece);  // a pause leaves the rest for the next piece
        if (s.headerRead && s.pixels == nullptr) admitPicture(s, checkSize);
    }
    if (!s.lastRowDone) throw PngError(kEndsEarly);
}

std::optional<std::string> iccOf(const DecodeState& s) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) == 0 || length == 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(profile), length);
}

std::optional<std::string> exifOf(const DecodeState& s) {
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(s.png, s.info, &chunks);
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(chunks[i].name, kExifChunk, 4) != 0 || chunks[i].size == 0) continue;
        return std::string(reinterpret_cast<const char*>(chunks[i].data), chunks[i].size);  // the first counts
    }
    return std::nullopt;
}

}  // namespace

DecodedPng decode(const std::string& bytes, const SizeCheck& checkSize) {
    DecodeState state;
    const bool created = createReader(state);
    try {
        if (!created) throw PngError("not enough memory for the PNG decoder");
        if (!setUpReader(state)) throw PngError(failureOf(state));
        readPicture(state, bytes, checkSize);
    } catch (...) {
        png_destroy_read_struct(&state.png, &state.info, nullptr);
        throw;
    }
    DecodedPng decoded{std::move(state.bgr), iccOf(state), exifOf(state), warningsOf(state)};
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    return decoded;
}

}  // namespace kadrello::render::png
