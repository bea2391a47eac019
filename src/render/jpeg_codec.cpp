#include "render/jpeg_codec.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h relies on its types.
#include <jerror.h>

#include "core/stop_check.h"

// libjpeg reports fatal errors through a callback that must not return. The callbacks below leave by
// longjmp back into run...(); those functions keep every object with a destructor in the caller's
// state struct, so the jump never skips a destructor.

namespace kadrello::render::jpeg {
namespace {

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr char kExifHeader[] = {'E', 'x', 'i', 'f', '\0', '\0'};
constexpr char kDataEndsEarly[] = "damaged: the data ends before the picture is complete";
constexpr char kDataCorrupt[] = "damaged: the picture data is corrupt";
constexpr char kHeaderEndsEarly[] = "damaged JPEG: the file ends before its header is complete";

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const char* damage = nullptr;  // set when a warning meant part of the picture is missing
    std::exception_ptr stop;       // what the thread's stop check threw during the decode
};

// libjpeg reports its progress between rows and scans: the thread's stop check runs there, so that a
// cancel ends a decode of many scans. What it throws leaves through the jump, outside the handler.
void checkStopDuringDecode(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    try {
        kadrello::checkForStop();
    } catch (...) {
        err->stop = std::current_exception();
    }
    if (err->stop) std::longjmp(err->jump, 1);
}

[[noreturn]] void leaveWithError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// libjpeg carries on after these warnings with grey or zeros in place of the picture data it lost
// (a file cut short, a frame header that claims more than the data holds, entropy data it could not
// follow). Such a photograph must not pass as whole, so they are fatal here; the other warnings
// (stray bytes between markers, an odd JFIF version) lose nothing and are counted, not printed.
const char* damageOf(int msgCode) {
    switch (msgCode) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
        return kDataEndsEarly;
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        return kDataCorrupt;
    default:
        return nullptr;
    }
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->damage = damageOf(cinfo->err->msg_code);
    if (err->damage != nullptr) leaveWithError(cinfo);
    cinfo->err->num_warnings++;
}

void installErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = leaveWithError;
    err.pub.emit_message = onMessage;
    err.message[0] = '\0';
}

struct DecodeState {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    cv::Mat bgr;
    cv::Mat cmykRow;
    std::optional<std::string> exifTiff;
    std::optional<std::string> icc;
    std::string refusal;  // our own reason to stop, when libjpeg itself had none
    bool headerRead = false;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

void collectExif(DecodeState& s) {
    for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker != kExifMarker || m->data_length < sizeof kExifHeader) continue;
        if (std::memcmp(m->data, kExifHeader, sizeof kExifHeader) != 0) continue;
        s.exifTiff.emplace(reinterpret_cast<const char*>(m->data) + sizeof kExifHeader,
                           m->data_length - sizeof kExifHeader);
        return;  // the first EXIF block counts, as in every common reader
    }
}

void collectIcc(DecodeState& s) {
    JOCTET* data = nullptr;
    unsigned int length = 0;
    if (!jpeg_read_icc_profile(&s.cinfo, &data, &length)) return;  // none, or inconsistent chunks
    std::unique_ptr<JOCTET, FreeDeleter> owned(data);
    if (length > 0) s.icc.emplace(reinterpret_cast<const char*>(data), length);
}

// Pillow's reading of CMYK JPEGs: the channels are stored inverted (Adobe's convention), and
// R = (255 − C)·(255 − K)/255 with its rounding.
inline std::uint8_t mulDiv255(int a, int b) {
    const int t = a * b + 128;
    return static_cast<std::uint8_t>(((t >> 8) + t) >> 8);
}

void cmykRowToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int nk = cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const int ink = 255 - cmyk[c];
            const int value = nk - mulDiv255(ink, nk);
            bgr[2 - c] = static_cast<std::uint8_t>(value < 0 ? 0 : value);
        }
    }
}

bool chooseOutputSpace(DecodeState& s) {
    switch (s.cinfo.jpeg_color_space) {
    case JCS_CMYK:
    case JCS_YCCK:
        s.cinfo.out_color_space = JCS_CMYK;
        return true;
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        s.cinfo.out_color_space = JCS_EXT_BGR;
        return true;
    default:
        s.refusal = "unsupported JPEG colour space";
        return false;
    }
}

bool runDecode(DecodeState& s, const std::string& bytes, const SizeCheck& checkSize) {
    if (setjmp(s.err.jump)) return false;
    jpeg_create_decompress(&s.cinfo);
    s.progress.progress_monitor = checkStopDuringDecode;
    s.cinfo.progress = &s.progress;
    jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_save_markers(&s.cinfo, kExifMarker, 0xFFFF);
    jpeg_save_markers(&s.cinfo, kIccMarker, 0xFFFF);
    jpeg_read_header(&s.cinfo, TRUE);
    s.headerRead = true;
    checkSize(DecodeDemand{s.cinfo.image_width, s.cinfo.image_height,
                           std::uint64_t{s.cinfo.image_width} * s.cinfo.image_height * 3});
    collectExif(s);
    collectIcc(s);
    if (!chooseOutputSpace(s)) return false;
    jpeg_start_decompress(&s.cinfo);
    const int width = static_cast<int>(s.cinfo.output_width);
    const bool cmyk = s.cinfo.out_color_space == JCS_CMYK;
    s.bgr.create(static_cast<int>(s.cinfo.output_height), width, CV_8UC3);
    if (cmyk) s.cmykRow.create(1, width, CV_8UC4);
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const int y = static_cast<int>(s.cinfo.output_scanline);
        JSAMPROW row = cmyk ? s.cmykRow.ptr<JSAMPLE>() : s.bgr.ptr<JSAMPLE>(y);
        jpeg_read_scanlines(&s.cinfo, &row, 1);
        if (cmyk) cmykRowToBgr(s.cmykRow.ptr<std::uint8_t>(), s.bgr.ptr<std::uint8_t>(y), width);
    }
    // Every row is decoded; a missing end marker after them is no reason to refuse the picture.
    return true;
}

struct EncodeState {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
};

void writeExifMarker(j_compress_ptr cinfo, const std::string& tiff) {
    jpeg_write_m_header(cinfo, kExifMarker, static_cast<unsigned int>(sizeof kExifHeader + tiff.size()));
    for (char c : kExifHeader) jpeg_write_m_byte(cinfo, static_cast<unsigned char>(c));
    for (char c : tiff) jpeg_write_m_byte(cinfo, static_cast<unsigned char>(c));
}

bool runEncode(EncodeState& s, const cv::Mat& bgr, const EncodeOptions& options) {
    if (setjmp(s.err.jump)) return false;
    jpeg_create_compress(&s.cinfo);
    jpeg_mem_dest(&s.cinfo, &s.out, &s.outSize);
    s.cinfo.image_width = static_cast<JDIMENSION>(bgr.cols);
    s.cinfo.image_height = static_cast<JDIMENSION>(bgr.rows);
    s.cinfo.input_components = 3;
    s.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, options.quality, TRUE);
    if (options.dpi) {
        s.cinfo.density_unit = 1;
        s.cinfo.X_density = static_cast<UINT16>(*options.dpi);
        s.cinfo.Y_density = static_cast<UINT16>(*options.dpi);
    }
    s.cinfo.optimize_coding = options.optimize ? TRUE : FALSE;
    jpeg_start_compress(&s.cinfo, TRUE);
    if (options.exifTiff != nullptr) writeExifMarker(&s.cinfo, *options.exifTiff);
    if (options.icc != nullptr) {
        jpeg_write_icc_profile(&s.cinfo, reinterpret_cast<const JOCTET*>(options.icc->data()),
                               static_cast<unsigned int>(options.icc->size()));
    }
    for (int y = 0; y < bgr.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPLE*>(bgr.ptr<JSAMPLE>(y));
        jpeg_write_scanlines(&s.cinfo, &row, 1);
    }
    jpeg_finish_compress(&s.cinfo);
    return true;
}

void checkEncodable(const cv::Mat& bgr, const EncodeOptions& options) {
    if (bgr.empty() || bgr.type() != CV_8UC3)
        throw JpegError("JPEG encoding needs a non-empty 8-bit image with three channels");
    if (bgr.cols > JPEG_MAX_DIMENSION || bgr.rows > JPEG_MAX_DIMENSION)
        throw JpegError("image too large for JPEG");
    if (options.exifTiff != nullptr && options.exifTiff->size() > kMaxExifTiffBytes)
        throw JpegError("EXIF data is too long");
    if (options.icc != nullptr && (options.icc->empty() || options.icc->size() > kMaxIccBytes))
        throw JpegError("ICC profile is empty or too long");
    if (options.dpi && (*options.dpi < 1 || *options.dpi > 65535))
        throw JpegError("resolution out of the JPEG header's range: " + std::to_string(*options.dpi));
}

std::string refusalOf(const DecodeState& s) {
    if (!s.refusal.empty()) return s.refusal;
    if (s.err.damage != nullptr && !s.headerRead) return kHeaderEndsEarly;
    if (s.err.damage != nullptr) return s.err.damage;
    return std::string("damaged JPEG: ") + s.err.message;
}

}  // namespace

DecodedJpeg decode(const std::string& bytes, const SizeCheck& checkSize) {
    DecodeState state;
    installErrorManager(state.err);
    state.cinfo.err = &state.err.pub;
    bool done = false;
    try {
        done = runDecode(state, bytes, checkSize);
    } catch (...) {  // the size check's refusal, or the allocation of the pixel buffer
        jpeg_destroy_decompress(&state.cinfo);
        throw;
    }
    jpeg_destroy_decompress(&state.cinfo);
    if (state.err.stop) std::rethrow_exception(state.err.stop);
    if (!done) throw JpegError(refusalOf(state));
    return DecodedJpeg{std::move(state.bgr), std::move(state.exifTiff), std::move(state.icc)};
}

std::string encode(const cv::Mat& bgr, const EncodeOptions& options) {
    checkEncodable(bgr, options);
    EncodeState state;
    installErrorManager(state.err);
    state.cinfo.err = &state.err.pub;
    const bool done = runEncode(state, bgr, options);
    jpeg_destroy_compress(&state.cinfo);
    std::unique_ptr<unsigned char, FreeDeleter> owned(state.out);
    if (!done) throw JpegError(state.err.message);
    return std::string(reinterpret_cast<const char*>(state.out), state.outSize);
}

}  // namespace kadrello::render::jpeg
