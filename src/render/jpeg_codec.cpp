#include "render/jpeg_codec.h"

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h relies on its types.
#include <jerror.h>

#include "core/control_ranges.h"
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
constexpr char kTooManyScans[] = "damaged: the picture has more scans than any encoder writes";
constexpr char kPartNeverCoded[] = "damaged: part of the picture is missing from the data";

// libjpeg decodes every scan over the whole picture, so a file that repeats a scan costs time in
// proportion to scans × picture size from a few bytes a scan (a 12000 × 12000 grey picture: 12 ms a
// scan). Encoders write about 10 scans for a colour progressive picture, 6 for a grey one and 1 to 4 for
// a sequential one; scripts written by hand rarely pass 30. The bound leaves ten times that.
constexpr int kMaxScans = 300;
constexpr std::size_t kIccHeaderBytes = 14;  // "ICC_PROFILE\0", sequence number, chunk count

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const char* damage = nullptr;  // set when a warning meant part of the picture is missing
};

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

// What the markers in front of the first scan hold for the colour record, as views into the file's
// bytes: libjpeg is told to keep none of them, so a file of thousands of APP markers is held once.
struct HeaderMarkers {
    std::string_view exifTiff;
    bool exifFound = false;
    std::array<std::string_view, 256> iccChunks{};  // by sequence number, 1 … iccChunkCount
    std::array<bool, 256> iccChunkSeen{};
    int iccChunkCount = 0;
    bool iccInconsistent = false;
};

// How far the walk over the file's markers got.
struct MarkerWalk {
    HeaderMarkers header;
    bool tooManyScans = false;
};

inline std::size_t bigEndian16(std::string_view bytes, std::size_t at) {
    return (std::size_t{static_cast<unsigned char>(bytes[at])} << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

bool startsWith(std::string_view payload, std::string_view prefix) {
    return payload.size() >= prefix.size() && payload.substr(0, prefix.size()) == prefix;
}

// The rules of libjpeg's own ICC reader: every chunk names the same count, each sequence number from
// 1 to that count once.
void noteIccChunk(HeaderMarkers& header, std::string_view payload) {
    if (payload.size() < kIccHeaderBytes || !startsWith(payload, std::string_view("ICC_PROFILE\0", 12))) return;
    const int sequence = static_cast<unsigned char>(payload[12]);
    const int count = static_cast<unsigned char>(payload[13]);
    if (header.iccChunkCount == 0) header.iccChunkCount = count;
    const bool fits = count == header.iccChunkCount && sequence >= 1 && sequence <= count;
    const auto slot = static_cast<std::size_t>(sequence);
    if (!fits || header.iccChunkSeen[slot]) {
        header.iccInconsistent = true;
        return;
    }
    header.iccChunkSeen[slot] = true;
    header.iccChunks[slot] = payload.substr(kIccHeaderBytes);
}

void noteHeaderMarker(HeaderMarkers& header, int marker, std::string_view payload) {
    const std::string_view exifHeader(kExifHeader, sizeof kExifHeader);
    if (marker == kExifMarker && !header.exifFound && startsWith(payload, exifHeader)) {
        header.exifTiff = payload.substr(exifHeader.size());  // the first EXIF block counts, as in every reader
        header.exifFound = true;
    }
    if (marker == kIccMarker) noteIccChunk(header, payload);
}

// Where the entropy-coded data that starts at `at` ends: at the next marker other than a restart
// marker (0xFF 0x00 is a stuffed data byte, 0xFF 0xFF fill before a marker).
std::size_t endOfEntropyData(std::string_view bytes, std::size_t at) {
    while (true) {
        const void* found = std::memchr(bytes.data() + at, 0xFF, bytes.size() - at);
        if (found == nullptr) return bytes.size();
        at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        if (at + 1 >= bytes.size()) return bytes.size();
        const int next = static_cast<unsigned char>(bytes[at + 1]);
        const bool restart = next >= JPEG_RST0 && next <= JPEG_RST0 + 7;
        if (next != 0x00 && next != 0xFF && !restart) return at;
        at += next == 0xFF ? 1 : 2;
    }
}

bool standsAlone(int marker) {
    return marker == JPEG_EOI || marker == 0xD8 || marker == 0x01 || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7);
}

// Walks the file's markers as libjpeg will read them, before any decoding: it collects the colour
// record's markers in front of the first scan and counts the scans, stopping at the first scan past
// the bound. libjpeg itself sees a scan only once it has decoded the one before it over the whole
// picture. Damage the walk meets ends it; libjpeg reports it in its own words.
MarkerWalk walkMarkers(std::string_view bytes) {
    MarkerWalk walk;
    int scans = 0;
    std::size_t at = 2;  // after the start-of-image marker
    while (at + 1 < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF || static_cast<unsigned char>(bytes[at + 1]) == 0xFF ||
            bytes[at + 1] == 0x00) {
            ++at;  // stray bytes or fill between markers
            continue;
        }
        const int marker = static_cast<unsigned char>(bytes[at + 1]);
        if (marker == JPEG_EOI) break;
        if (standsAlone(marker)) {
            at += 2;
            continue;
        }
        if (at + 4 > bytes.size()) break;
        const std::size_t length = bigEndian16(bytes, at + 2);
        if (length < 2 || at + 2 + length > bytes.size()) break;
        if (scans == 0) noteHeaderMarker(walk.header, marker, bytes.substr(at + 4, length - 2));
        at += 2 + length;
        if (marker != 0xDA) continue;
        if (++scans > kMaxScans) {
            walk.tooManyScans = true;
            break;
        }
        at = endOfEntropyData(bytes, at);
    }
    return walk;
}

std::optional<std::string> assembledIcc(const HeaderMarkers& header) {
    if (header.iccChunkCount == 0 || header.iccInconsistent) return std::nullopt;
    std::string profile;
    for (int sequence = 1; sequence <= header.iccChunkCount; ++sequence) {
        const auto slot = static_cast<std::size_t>(sequence);
        if (!header.iccChunkSeen[slot]) return std::nullopt;  // a chunk is missing
        profile.append(header.iccChunks[slot]);
    }
    if (profile.empty()) return std::nullopt;
    return profile;
}

struct DecodeState;

// libjpeg calls its progress monitor between rows and, while it takes in the scans of a progressive
// or multi-scan file, between block rows of each scan: often enough for a stop to end a decode at once.
struct ProgressMonitor {
    jpeg_progress_mgr pub{};
    DecodeState* state = nullptr;
};

struct DecodeState {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    ProgressMonitor progress{};
    cv::Mat bgr;
    cv::Mat cmykRow;
    std::string refusal;     // our own reason to stop, when libjpeg itself had none
    std::exception_ptr stop;  // what the stop check threw, thrown again once libjpeg is left
    bool headerRead = false;
};

void onProgress(j_common_ptr cinfo) {
    DecodeState& s = *reinterpret_cast<ProgressMonitor*>(cinfo->progress)->state;
    try {
        checkForStop();
    } catch (...) {
        s.stop = std::current_exception();
    }
    // Out of the handler first: the jump skips no destructor.
    if (s.stop) std::longjmp(s.err.jump, 1);
}

void installProgressMonitor(DecodeState& s) {
    s.progress.pub.progress_monitor = onProgress;
    s.progress.state = &s;
    s.cinfo.progress = &s.progress.pub;
}

// What the decode holds at its peak, from the header. A progressive or multi-scan file is taken in
// whole before the first row comes out: libjpeg keeps every component's coefficients, 64 of 2 bytes a
// block, each component's blocks rounded up to whole MCUs, beside the picture. A single-scan file
// needs a strip of rows at a time; the allowance is generous (four MCU rows of every component at full
// width, with the colour conversion's rows).
std::uint64_t decodeDemandBytes(const jpeg_decompress_struct& cinfo, bool cmykRows) {
    const std::uint64_t width = cinfo.image_width, height = cinfo.image_height;
    std::uint64_t bytes = width * height * 3;
    const std::uint64_t mcuRows = 4 * static_cast<std::uint64_t>(cinfo.max_v_samp_factor) * DCTSIZE;
    bytes += width * static_cast<std::uint64_t>(cinfo.num_components) * (mcuRows + 2);
    if (cmykRows) bytes += width * 4;
    if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo))) return bytes;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& component = cinfo.comp_info[c];
        const std::uint64_t h = static_cast<std::uint64_t>(component.h_samp_factor);
        const std::uint64_t v = static_cast<std::uint64_t>(component.v_samp_factor);
        const std::uint64_t across = (component.width_in_blocks + h - 1) / h * h;
        const std::uint64_t down = (component.height_in_blocks + v - 1) / v * v;
        bytes += across * down * sizeof(JBLOCK);
    }
    return bytes;
}

// Whether every component was coded: libjpeg leaves a component grey when it never appeared in a
// scan (it latches a component's quantisation table when it first does), or when a progressive file
// never coded its DC coefficients. Such a file ends properly without the scans; a file cut between
// scans is caught by the data ending early. A progressive file whose AC scans stop early is read: its
// DC scan holds the whole picture at an eighth of the size, the later scans only add detail, and a
// picture of one DC scan is how some progressive files begin.
bool everyComponentCoded(const jpeg_decompress_struct& cinfo) {
    for (int c = 0; c < cinfo.num_components; ++c) {
        if (cinfo.comp_info[c].quant_table == nullptr) return false;
        if (cinfo.progressive_mode && cinfo.coef_bits[c][0] < 0) return false;
    }
    return true;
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
    installProgressMonitor(s);
    jpeg_mem_src(&s.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&s.cinfo, TRUE);
    s.headerRead = true;
    if (!chooseOutputSpace(s)) return false;
    const bool cmyk = s.cinfo.out_color_space == JCS_CMYK;
    checkSize(DecodeDemand{s.cinfo.image_width, s.cinfo.image_height, decodeDemandBytes(s.cinfo, cmyk)});
    jpeg_start_decompress(&s.cinfo);  // takes in every scan of a multi-scan file
    if (!everyComponentCoded(s.cinfo)) {
        s.refusal = kPartNeverCoded;
        return false;
    }
    const int width = static_cast<int>(s.cinfo.output_width);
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

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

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
    if (options.dpi && (*options.dpi < controls::kLowestResolution || *options.dpi > controls::kHighestResolution))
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
    const MarkerWalk walk = walkMarkers(bytes);
    if (walk.tooManyScans) throw JpegError(kTooManyScans);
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
    if (state.stop) std::rethrow_exception(state.stop);
    if (!done) throw JpegError(refusalOf(state));
    DecodedJpeg decoded{std::move(state.bgr), std::nullopt, assembledIcc(walk.header)};
    if (walk.header.exifFound) decoded.exifTiff.emplace(walk.header.exifTiff);
    return decoded;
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
