/*
 * Reads back what a JPEG carries and builds metadata to put into one. probeJpeg takes its facts
 * from libjpeg's reading of the header and decodes no pixels, while exifOf and buildExif use Exiv2
 * to read and to write EXIF data. exifMarker and iccMarkers wrap raw bytes as AppMarker payloads,
 * and spliceMarkers sets those at the front of a JPEG. The remaining functions make pictures and
 * encode them.
 */
#include "jpeg_probe.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace kadrello::test {
namespace {

// Laid out like libjpeg's `bits`, which counts the codes of each length from 1 to 16 and leaves
// entry 0 unused, so that all 17 bytes can be compared at once.
const unsigned char kStandardAcLumaBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};

}  // namespace

JpegFacts probeJpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // libjpeg drops application markers unless told to keep them before the header is read. APP1
    // carries EXIF and APP2 the ICC profile; 0xFFFF keeps them at full length.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    JpegFacts facts;
    facts.width = static_cast<int>(cinfo.image_width);
    facts.height = static_cast<int>(cinfo.image_height);
    facts.jfif = cinfo.saw_JFIF_marker;
    facts.densityUnit = cinfo.density_unit;
    facts.xDensity = cinfo.X_density;
    facts.yDensity = cinfo.Y_density;
    facts.lumaH = cinfo.comp_info[0].h_samp_factor;
    facts.lumaV = cinfo.comp_info[0].v_samp_factor;
    // A grey picture has no second component, so the chroma factors keep their initial values.
    if (cinfo.num_components > 1) {
        facts.chromaH = cinfo.comp_info[1].h_samp_factor;
        facts.chromaV = cinfo.comp_info[1].v_samp_factor;
    }
    facts.lumaQuant0 = cinfo.quant_tbl_ptrs[0]->quantval[0];
    facts.allQuantOne = true;
    // Looks at the first two table slots and stops at an empty one. A single step other than 1
    // makes the answer false for good.
    for (int t = 0; t < 2 && cinfo.quant_tbl_ptrs[t] != nullptr; ++t)
        for (int i = 0; i < 64; ++i) facts.allQuantOne = facts.allQuantOne && cinfo.quant_tbl_ptrs[t]->quantval[i] == 1;
    // Compares only the code counts of the first AC table, not the symbols assigned to them.
    facts.standardHuffman =
        cinfo.ac_huff_tbl_ptrs[0] != nullptr &&
        std::memcmp(cinfo.ac_huff_tbl_ptrs[0]->bits, kStandardAcLumaBits, sizeof kStandardAcLumaBits) == 0;
    // APP1 is also used for other data such as XMP, so the prefix decides. The length is tested
    // first because a marker may be shorter than six bytes.
    for (auto* m = cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            facts.hasExif = true;
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    // libjpeg joins the profile's APP2 pieces into a buffer from malloc, which the caller must
    // free. With no usable profile `icc` stays unset.
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength)) {
        facts.icc.emplace(reinterpret_cast<const char*>(icc), iccLength);
        std::free(icc);
    }
    // Also frees the saved markers and tables, so everything wanted from them has been copied into
    // `facts` by now.
    jpeg_destroy_decompress(&cinfo);
    return facts;
}

bool ExifView::has(const std::string& key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return true;
    return false;
}

// Gives the first match and throws when there is none, so a missing entry cannot pass for an empty
// value.
std::string ExifView::value(const std::string& key) const {
    for (const auto& [k, v] : entries)
        if (k == key) return v;
    throw std::runtime_error("no EXIF entry " + key);
}

ExifView exifOf(const std::filesystem::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    ExifView view;
    for (const auto& datum : image->exifData()) view.entries.emplace_back(datum.key(), datum.toString());
    Exiv2::ExifThumbC thumb(image->exifData());
    const Exiv2::DataBuf buffer = thumb.copy();
    // Without an embedded thumbnail the buffer is empty and so is the view's string.
    if (buffer.size_ > 0) view.thumbnail.assign(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
    return view;
}

std::string buildExif(const std::vector<std::pair<std::string, std::string>>& entries,
                      const std::string& thumbnailJpeg, bool littleEndian) {
    Exiv2::ExifData data;
    // A key given twice keeps the later value.
    for (const auto& [key, value] : entries) data[key] = value;
    if (!thumbnailJpeg.empty())
        Exiv2::ExifThumb(data).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnailJpeg.data()),
                                                static_cast<long>(thumbnailJpeg.size()));
    Exiv2::Blob blob;
    // The blob starts at the TIFF header; exifMarker adds the prefix that a JPEG needs before it.
    Exiv2::ExifParser::encode(blob, littleEndian ? Exiv2::littleEndian : Exiv2::bigEndian, data);
    return std::string(blob.begin(), blob.end());
}

// The new markers go between the two-byte start marker and whatever followed it, in the order
// given.
std::string spliceMarkers(const std::string& jpeg, const std::vector<AppMarker>& markers) {
    std::string out = jpeg.substr(0, 2);
    for (const auto& m : markers) {
        // The length field counts itself but not the marker: a 10-byte payload gives 00 0C. With
        // 16 bits for the field, a payload can have at most 65533 bytes.
        const std::size_t length = m.payload.size() + 2;
        if (length > 0xFFFF) throw std::runtime_error("marker too long");
        out += static_cast<char>(0xFF);
        out += static_cast<char>(m.marker);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out += m.payload;
    }
    return out + jpeg.substr(2);
}

// The prefix's length is spelled out because it ends in two zero bytes.
AppMarker exifMarker(const std::string& tiff) { return {0xE1, std::string("Exif\0\0", 6) + tiff}; }

std::vector<AppMarker> iccMarkers(const std::string& profile, std::size_t chunk) {
    std::vector<AppMarker> markers;
    // Rounded up, so 150000 bytes in chunks of 65519 make 3 markers, and an empty profile makes
    // none.
    const std::size_t count = (profile.size() + chunk - 1) / chunk;
    for (std::size_t i = 0; i < count; ++i) {
        std::string payload("ICC_PROFILE\0", 12);
        // Pieces are numbered from 1 and each states the total. Both are single bytes, so a
        // profile can span at most 255 markers.
        payload += static_cast<char>(i + 1);
        payload += static_cast<char>(count);
        payload += profile.substr(i * chunk, chunk);
        markers.push_back({0xE2, payload});
    }
    return markers;
}

std::string fakeIccProfile(std::size_t size) {
    std::string profile(size, '\0');
    unsigned state = 12345;
    for (auto& c : profile) {
        // Unsigned arithmetic wraps, so the fixed starting state yields the same bytes on each
        // call.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    // Written after the noise, which would otherwise cover it. `size` must be at least 40 for the
    // signature at byte 36 to fit.
    for (int i = 0; i < 4; ++i) profile[i] = static_cast<char>(size >> (24 - 8 * i));  // stated length
    std::memcpy(profile.data() + 36, "acsp", 4);
    return profile;
}

std::string encodeWithOpenCv(const cv::Mat& image, int quality) {
    std::vector<uchar> buffer;
    cv::imencode(".jpg", image, buffer, {cv::IMWRITE_JPEG_QUALITY, quality});
    return std::string(buffer.begin(), buffer.end());
}

std::string encodeCmyk(int width, int height, const cv::Scalar& cmykInk) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    // Set after jpeg_set_defaults, which chooses this flag itself.
    cinfo.write_Adobe_marker = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
    // Samples are stored inverted, as is usual for CMYK files with an Adobe marker: ink 0 becomes
    // 255. One row is enough, since the picture has a single colour throughout.
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) row[x * 4 + c] = static_cast<JSAMPLE>(255 - cmykInk[c]);
    for (int y = 0; y < height; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

// Red and green above blue and white, in OpenCV's channel order. Four different corners make any
// turn or mirroring visible. With odd sizes the right and lower parts are larger: width 5 splits
// into 2 and 3.
cv::Mat quadrantImage(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    const int mx = width / 2, my = height / 2;
    image(cv::Rect(0, 0, mx, my)).setTo(cv::Scalar(0, 0, 255));
    image(cv::Rect(mx, 0, width - mx, my)).setTo(cv::Scalar(0, 255, 0));
    image(cv::Rect(0, my, mx, height - my)).setTo(cv::Scalar(255, 0, 0));
    image(cv::Rect(mx, my, width - mx, height - my)).setTo(cv::Scalar(255, 255, 255));
    return image;
}

}  // namespace kadrello::test
