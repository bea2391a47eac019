/*
 * Turns recipes and raw samples into JPEG and PNG byte strings in memory, and takes JPEGs apart
 * again. encodeJpeg drives libjpeg's compressor, splitScans walks the markers of such a file, and
 * JpegParts::joined puts chosen scans back behind the header. jpegWarnings decodes a file and
 * gathers libjpeg's complaints. PNGs come by two routes: encodePng goes through libpng, while
 * pngWithTrailingImageData assembles its chunks with pngChunk, so its image data can run past the
 * last row. Nothing is kept between calls, and the noise comes from seeded generators, so a
 * fixture can be made again.
 */
#include "codec_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <zlib.h>

namespace kadrello::test {

cv::Mat noiseImage(int width, int height, int type, std::uint32_t seed) {
    cv::Mat image(height, width, type);
    cv::RNG random(seed);
    // The upper bound is exclusive, so 8-bit samples run from 0 to 255.
    random.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

namespace {

// libjpeg keeps only a pointer to the script, so the caller owns `storage` and must keep it alive
// and unchanged until compression has finished.
void setScript(jpeg_compress_struct& cinfo, const std::vector<Scan>& scans, std::vector<jpeg_scan_info>& storage) {
    for (const Scan& scan : scans) {
        jpeg_scan_info info{};
        info.comps_in_scan = static_cast<int>(scan.components.size());
        // libjpeg's array has four places, so a scan can name at most four components.
        for (std::size_t i = 0; i < scan.components.size(); ++i) info.component_index[i] = scan.components[i];
        info.Ss = scan.ss;
        info.Se = scan.se;
        info.Ah = scan.ah;
        info.Al = scan.al;
        storage.push_back(info);
    }
    // Taken after the loop, because push_back may move the elements while the script still grows.
    cinfo.scan_info = storage.data();
    cinfo.num_scans = static_cast<int>(storage.size());
}

}  // namespace

// The order of the calls matters. jpeg_set_defaults reads the input colour space and resets the
// other parameters, so the space is set before it and the recipe's choices after it, and all of
// them before jpeg_start_compress.
std::string encodeJpeg(const JpegRecipe& recipe) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one with malloc and replaces it as the file grows.
    // `out` and `size` are final only after jpeg_finish_compress, and jpeg_destroy_compress leaves
    // the buffer for us to free.
    jpeg_mem_dest(&cinfo, &out, &size);
    const bool grey = recipe.image.channels() == 1;
    cinfo.image_width = static_cast<JDIMENSION>(recipe.image.cols);
    cinfo.image_height = static_cast<JDIMENSION>(recipe.image.rows);
    cinfo.input_components = grey ? 1 : 3;
    // OpenCV's byte order is taken directly, with no conversion beforehand.
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // The default samples luma 2 × 2 against chroma 1 × 1; with 1 × 1 for all three components no
    // chroma is dropped.
    if (recipe.fullChroma && !grey)
        for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = recipe.restartInterval;
    // Declared out here so that it outlives the compression that reads it.
    std::vector<jpeg_scan_info> script;
    // A script of the recipe's own wins over `progressive`.
    if (!recipe.scans.empty()) setScript(cinfo, recipe.scans, script);
    else if (recipe.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < recipe.image.rows; ++y) {
        // libjpeg's row type is not const, though the compressor only reads the samples.
        JSAMPROW row = const_cast<JSAMPLE*>(recipe.image.ptr<JSAMPLE>(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

namespace {

// Finds the first real marker at or after `at`. Within entropy-coded data FF 00 stands for a data
// byte FF, and FF D0 to FF D7 are restart markers, so both are passed over, while FF C4 or FF D9
// stops the search. Data that simply runs out gives the file's size.
std::size_t entropyEnd(const std::string& jpeg, std::size_t at) {
    while (at + 1 < jpeg.size()) {
        const auto next = static_cast<unsigned char>(jpeg[at + 1]);
        if (static_cast<unsigned char>(jpeg[at]) == 0xFF && next != 0 && !(next >= 0xD0 && next <= 0xD7)) return at;
        ++at;
    }
    return jpeg.size();
}

}  // namespace

// Walks the segments from just behind the two-byte start marker, noting where each scan's data
// ends. The file needs at least one scan: without one `firstScan` stays npos and the last substr
// throws std::out_of_range.
JpegParts splitScans(const std::string& jpeg) {
    std::size_t at = 2, firstScan = std::string::npos;
    std::vector<std::size_t> scanEnds;
    while (at + 3 < jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xD9) break;
        const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker != 0xDA) {
            // The stated length counts its own two bytes but not the marker's: FF DB 00 43 has
            // length 67, and the next marker is 69 bytes on.
            at += 2 + length;
            continue;
        }
        if (firstScan == std::string::npos) firstScan = at;
        // An SOS segment's length covers only its header; the coded data behind it has no stated
        // length and must be searched.
        at = entropyEnd(jpeg, at + 2 + length);
        scanEnds.push_back(at);
    }
    JpegParts parts;
    parts.header = jpeg.substr(0, firstScan);
    std::size_t previous = firstScan;
    // A scan's part holds the tables written before it, so each part is whole on its own.
    for (std::size_t end : scanEnds) {
        // Each part starts where the scan before it ended, so a Huffman table between the first
        // two scans opens scans[1]. Tables for the first scan are in `header`.
        parts.scans.push_back(jpeg.substr(previous, end - previous));
        previous = end;
    }
    // Empty when the file stops inside its last scan.
    parts.end = jpeg.substr(previous);
    return parts;
}

// Scans come out in the order of `which`, so they can be left out, swapped or repeated; an index
// past the last scan throws. Without the end the result looks like a file cut off between scans.
std::string JpegParts::joined(const std::vector<std::size_t>& which, bool withEnd) const {
    std::string out = header;
    for (std::size_t i : which) out += scans.at(i);
    return withEnd ? out + end : out;
}

namespace {

struct WarningLog {
    // Must stay the first member: libjpeg hands back a pointer to it, which logWarning casts to
    // the whole struct.
    jpeg_error_mgr pub;
    std::vector<int>* codes;
};

void logWarning(j_common_ptr cinfo, int level) {
    // libjpeg gives warnings the level -1 and trace messages 0 or more, so traces are dropped.
    if (level < 0) reinterpret_cast<WarningLog*>(cinfo->err)->codes->push_back(cinfo->err->msg_code);
}

// error_exit may not return to libjpeg, and the standard one ends the process. Throwing lets
// jpegWarnings record the failure and go on.
void throwError(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(message);
}

}  // namespace

std::vector<int> jpegWarnings(const std::string& jpeg) {
    std::vector<int> codes;
    jpeg_decompress_struct cinfo{};
    WarningLog log{};
    cinfo.err = jpeg_std_error(&log.pub);
    log.pub.emit_message = logWarning;
    log.pub.error_exit = throwError;  // libjpeg is built with unwind tables on this platform
    log.codes = &codes;
    jpeg_create_decompress(&cinfo);
    try {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        // The output sizes are known only once jpeg_start_decompress has run.
        std::vector<JSAMPLE> row(cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components));
        // When the data runs out, libjpeg's memory source warns and supplies an end marker, so the
        // loop also ends for a file that was cut.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows = row.data();
            jpeg_read_scanlines(&cinfo, &rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
    } catch (const std::runtime_error&) {
        // A fatal error is recorded as -1 behind the warnings that came before it.
        codes.push_back(-1);
    }
    // Outside the try block, so that libjpeg's memory is released after an error too.
    jpeg_destroy_decompress(&cinfo);
    return codes;
}

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void flushNothing(png_structp) {}

int channelsOf(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette indices
    }
}

void writePalette(png_structp png, png_infop info, const PngRecipe& recipe) {
    // One entry for each value an index can take, 16 at depth 4, so random samples never point
    // past the palette.
    std::vector<png_color> palette(std::size_t{1} << recipe.bitDepth);
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)};
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (recipe.transparency) {
        std::vector<png_byte> alpha(palette.size(), 128);
        png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    }
}

}  // namespace

std::string encodePng(const PngRecipe& recipe) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this point, so it must be set before the calls that
    // write.
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("libpng could not write the fixture");
    png_set_write_fn(png, &out, appendBytes, flushNothing);
    // libpng's default of a million pixels a side holds its writer too: the fixtures go past it.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, static_cast<png_uint_32>(recipe.width), static_cast<png_uint_32>(recipe.height), recipe.bitDepth,
                 recipe.colourType, recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and transparency must be set before png_write_info, which writes their chunks
    // ahead of the image data.
    if (recipe.colourType == PNG_COLOR_TYPE_PALETTE) writePalette(png, info, recipe);
    if (recipe.transparency && recipe.colourType == PNG_COLOR_TYPE_RGB) {
        // For RGB, transparency means one key colour, here 10, 20, 30, rather than an alpha for
        // each palette entry.
        png_color_16 key{0, 10, 20, 30, 0};
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // Rounded up to whole bytes: five palette pixels at depth 1 give (5 + 7) / 8 = 1 byte, and
    // eight 16-bit RGB pixels give 48.
    const std::size_t rowBytes = (std::size_t(recipe.width) * channelsOf(recipe.colourType) * recipe.bitDepth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(static_cast<std::size_t>(recipe.height), std::vector<png_byte>(rowBytes));
    std::mt19937 random(recipe.seed);
    for (auto& row : rows)
        for (auto& byte : row) byte = static_cast<png_byte>(random());
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    // The rows are all held in memory because an interlaced picture is written in seven passes
    // over them.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string pngChunk(const std::string& type, const std::string& data) {
    std::string chunk;
    const auto length = static_cast<std::uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(length >> shift);
    chunk += type + data;
    // The checksum covers type and data but not the length, hence the 4 bytes skipped. It must be
    // computed before its own bytes are added.
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
    return chunk;
}

std::string withChunksAfterHeader(const std::string& png, const std::vector<std::string>& chunks) {
    // Signature, the chunk's length and type, the IHDR data and its checksum: 33 bytes.
    const std::size_t afterHeader = 8 + 8 + 13 + 4;
    std::string out = png.substr(0, afterHeader);
    for (const auto& chunk : chunks) out += chunk;
    return out + png.substr(afterHeader);
}

std::string zlibCompressed(const std::string& data) {
    // The worst-case size, so the output always fits; compress2 then sets `size` to the bytes
    // used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Each row is a filter byte and three bytes a pixel, so 8 × 8 takes 8 × 25 = 200 bytes before the
// trailing ones. Everything is compressed as one stream.
std::string pngWithTrailingImageData(int width, int height, std::size_t trailingBytes, bool trailingNoise,
                                     std::size_t chunkBytes) {
    std::string raw;
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < width * 3; ++x) raw += static_cast<char>(random());
    }
    for (std::size_t i = 0; i < trailingBytes; ++i) raw += trailingNoise ? static_cast<char>(random()) : '\0';
    const std::string compressed = zlibCompressed(raw);
    std::string header;
    for (std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(v >> shift);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
    // Readers join the IDAT chunks again, so the cuts may fall anywhere; substr shortens the last
    // piece. `chunkBytes` must be above zero or the loop would not advance.
    for (std::size_t at = 0; at < compressed.size(); at += chunkBytes) png += pngChunk("IDAT", compressed.substr(at, chunkBytes));
    return png + pngChunk("IEND", "");
}

}  // namespace kadrello::test

namespace kadrello::test {

std::string iccProfileForPng(std::size_t size) {
    std::string profile(size, '\0');
    // ICC numbers are stored with the high byte first.
    auto put32 = [&profile](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put32(0, static_cast<std::uint32_t>(size));
    put32(8, 0x02100000);  // version 2.1
    profile.replace(12, 4, "mntr");
    profile.replace(16, 4, "RGB ");
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    put32(68, 0x0000F6D6);  // the D50 illuminant
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    // Filler begins behind the 128-byte header and the 4-byte tag count, which stays zero.
    for (std::size_t i = 132; i < size; ++i) profile[i] = static_cast<char>(i % 251);
    return profile;  // no tags
}

}  // namespace kadrello::test
