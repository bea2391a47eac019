#include "render/image_io.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <new>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/file_io.h"
#include "core/pyformat.h"
#include "render/decode_budget.h"
#include "render/file_replace.h"
#include "render/jpeg_codec.h"
#include "render/png_codec.h"

namespace kadrello::render {
namespace {

// The largest camera sensors make about 150 million pixels (14,204 × 10,652); the bound leaves them
// room and no more, so a decoded picture takes at most 480 MB (3 bytes a pixel). A progressive or
// multi-scan JPEG's decode holds every block's coefficients beside it (2 bytes for each of a
// component's pixels): up to 1.81 GB for a four-component picture at the bound, 1.36 GB for the
// 150-megapixel colour one. The decode budget is asked for that before any pixel memory is taken.
constexpr std::uint64_t kMaxPixels = 160'000'000;
constexpr int kThumbnailBox = 160;
constexpr int kThumbnailQuality = 75;
constexpr int kSheetQuality = 100;

constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagDateTime = 306;
constexpr std::uint16_t kTagSoftware = 305;
constexpr std::uint16_t kTagXResolution = 282;
constexpr std::uint16_t kTagYResolution = 283;
constexpr std::uint16_t kTagPixelXDimension = 40962;
constexpr std::uint16_t kTagPixelYDimension = 40963;

class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string quoted(const std::filesystem::path& file) { return "\"" + file.string() + "\""; }

// OpenCV's decoder takes the encoded bytes as one row of a matrix, whose length is an int.
constexpr std::uint64_t kMaxFileBytes = std::numeric_limits<int>::max();

std::string readWholeFile(const std::filesystem::path& file) {
    try {
        return files::readRegularFile(file, kMaxFileBytes);
    } catch (const files::ReadError& e) {
        throw Refused(e.reason());  // the message names the file already
    }
}

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::size_t kPngSizeEnd = 24;  // signature, IHDR length and type, width, height

enum class Format { Jpeg, Png, Other };

// Decided by signature alone, never by the name or by asking the decoders: some of OpenCV's (DICOM
// among them) end the whole process on a file they misread. A file that begins with a JPEG's start
// marker is a JPEG, damaged or not; it never falls through to another decoder.
Format formatOf(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8)
        return Format::Jpeg;
    if (bytes.compare(0, kPngSignature.size(), kPngSignature) == 0) return Format::Png;
    return Format::Other;
}

std::string withThousands(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// Checked from the header, before the decoder allocates anything.
void checkPixelCount(std::uint64_t width, std::uint64_t height) {
    if (width * height <= kMaxPixels) return;
    throw Refused("larger than " + withThousands(kMaxPixels) + " pixels: " + std::to_string(width) + " x " +
                  std::to_string(height));
}

ExifDictionary parseExif(const std::string& tiff) {
    return ExifDictionary::parse(reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size());
}

ImageFile readJpegFile(const std::string& bytes) {
    DecodeHold hold;  // until the decode is done
    jpeg::DecodedJpeg decoded = jpeg::decode(bytes, [&hold](const DecodeDemand& demand) {
        checkPixelCount(demand.width, demand.height);
        hold = admitDecode(demand.bytes);
    });
    ImageFile file;
    file.image = std::move(decoded.bgr);
    file.colour.icc = std::move(decoded.icc);
    if (decoded.exifTiff) file.colour.exif = parseExif(*decoded.exifTiff);
    return file;
}

// A PNG that libpng read all the same while warning about it: the warnings go to the program's log
// under the file's name.
void logPngWarnings(const std::filesystem::path& file, const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) py::print({"PNG warning reading " + quoted(file) + ": " + warning});
}

ImageFile readPngFile(const std::string& bytes, const std::filesystem::path& path) {
    if (bytes.size() < kPngSizeEnd) throw Refused("damaged: the PNG ends inside its header");
    checkPixelCount(bigEndian32(bytes, 16), bigEndian32(bytes, 20));
    DecodeHold hold;  // until the decode is done
    png::DecodedPng decoded = png::decode(bytes, [&hold](const DecodeDemand& demand) {
        checkPixelCount(demand.width, demand.height);
        hold = admitDecode(demand.bytes);
    });
    logPngWarnings(path, decoded.warnings);
    ImageFile file;
    file.image = std::move(decoded.bgr);
    file.colour.icc = std::move(decoded.icc);
    if (decoded.exifTiff) file.colour.exif = parseExif(*decoded.exifTiff);
    return file;
}

ImageFile readByFormat(const std::string& bytes, const std::filesystem::path& path) {
    if (bytes.empty()) throw Refused("not an image: the file is empty");
    switch (formatOf(bytes)) {
    case Format::Jpeg:
        return readJpegFile(bytes);
    case Format::Png:
        return readPngFile(bytes, path);
    default:
        throw Refused("not an image: only JPEG and PNG files are read");
    }
}

// Only the plain turns are applied; the mirrored orientations are left as stored.
void turnUpright(ImageFile& file) {
    if (!file.colour.exif) return;
    try {
        const auto orientation = file.colour.exif->integer("0th", kTagOrientation);
        if (!orientation) return;
        int turn = -1;
        if (*orientation == 3) turn = cv::ROTATE_180;
        if (*orientation == 6) turn = cv::ROTATE_90_CLOCKWISE;
        if (*orientation == 8) turn = cv::ROTATE_90_COUNTERCLOCKWISE;
        if (turn < 0) return;
        cv::Mat turned;
        cv::rotate(file.image, turned, turn);
        file.image = turned;
    } catch (const std::exception&) {
        // An unreadable orientation leaves the picture as stored.
    }
}

std::string encodePlain(const cv::Mat& img) {
    std::vector<uchar> encoded;
    if (!cv::imencode(".jpg", img, encoded, {cv::IMWRITE_JPEG_QUALITY, 100}) || encoded.empty())
        throw Refused("the JPEG encoder failed");
    return std::string(encoded.begin(), encoded.end());
}

std::string japanTimeNow() {
    using std::chrono::system_clock;
    const std::time_t japan = system_clock::to_time_t(system_clock::now() + std::chrono::hours(9));
    std::tm fields{};
    gmtime_r(&japan, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &fields);
    return text;
}

// Of the two whole numbers around `exact`, the one whose `error` is smaller (the lower on a tie),
// at least 1.
template <typename Error>
int nearestWhole(double exact, Error error) {
    const int lower = static_cast<int>(std::floor(exact));
    const int upper = static_cast<int>(std::ceil(exact));
    return std::max(error(upper) < error(lower) ? upper : lower, 1);
}

}  // namespace

// Fits within 160 × 160 keeping the aspect ratio, never enlarging, with the rounding that keeps the
// ratio closest (so 2000 × 3000 gives 107 × 160).
cv::Size thumbnailSize(int width, int height) {
    if (width <= kThumbnailBox && height <= kThumbnailBox) return {width, height};
    const double aspect = static_cast<double>(width) / height;
    if (aspect <= 1.0) {
        const int w = nearestWhole(kThumbnailBox * aspect,
                                   [&](int n) { return std::abs(aspect - static_cast<double>(n) / kThumbnailBox); });
        return {w, kThumbnailBox};
    }
    const int h = nearestWhole(kThumbnailBox / aspect, [&](int n) {
        return n == 0 ? 0.0 : std::abs(aspect - static_cast<double>(kThumbnailBox) / n);
    });
    return {kThumbnailBox, h};
}

namespace {

// A plain JPEG of its own: the thumbnail carries no colour profile and no resolution.
std::string makeThumbnail(const cv::Mat& img) {
    const cv::Size size = thumbnailSize(img.cols, img.rows);
    cv::Mat small = img;
    if (size != img.size()) cv::resize(img, small, size, 0, 0, cv::INTER_AREA);
    jpeg::EncodeOptions options;
    options.quality = kThumbnailQuality;
    return jpeg::encode(small, options);
}

std::string rewrittenExif(ExifDictionary exif, const cv::Mat& img) {
    exif.setText("0th", kTagDateTime, japanTimeNow());
    exif.setShort("0th", kTagOrientation, 1);
    exif.setText("0th", kTagSoftware, "kadrello");
    // The resolution lives in the JFIF header; stale EXIF values would contradict it.
    exif.erase("0th", kTagXResolution);
    exif.erase("0th", kTagYResolution);
    exif.eraseMakerNote();
    exif.setLong("Exif", kTagPixelXDimension, static_cast<std::uint32_t>(img.cols));
    exif.setLong("Exif", kTagPixelYDimension, static_cast<std::uint32_t>(img.rows));
    exif.setThumbnail(makeThumbnail(img));
    return exif.serialise();
}

std::string encodeSheet(const cv::Mat& img, int dppi, const ColourRecord* record) {
    if (img.empty() || img.type() != CV_8UC3) throw Refused("a sheet must be an 8-bit image with three channels");
    if (dppi < 0) throw Refused("negative resolution " + std::to_string(dppi));
    jpeg::EncodeOptions options;
    options.quality = kSheetQuality;
    if (dppi > 0) options.dpi = dppi;  // 0, as in Pillow, writes the aspect ratio alone
    std::string exifTiff;
    if (record != nullptr) {
        if (record->exif) {
            exifTiff = rewrittenExif(*record->exif, img);
            options.exifTiff = &exifTiff;
        }
        if (record->icc && !record->icc->empty()) options.icc = &*record->icc;
        options.optimize = options.exifTiff != nullptr || options.icc != nullptr;
    }
    return jpeg::encode(img, options);
}

// Thrown by the size check to end a decode at the header.
struct HeaderSeen {
    cv::Size size;
};

cv::Size headerSize(const std::string& bytes) {
    if (bytes.empty()) throw Refused("not an image: the file is empty");
    const auto stopAtHeader = [](const DecodeDemand& demand) {
        checkPixelCount(demand.width, demand.height);
        throw HeaderSeen{cv::Size(static_cast<int>(demand.width), static_cast<int>(demand.height))};
    };
    try {
        switch (formatOf(bytes)) {
        case Format::Jpeg:
            jpeg::decode(bytes, stopAtHeader);
            break;
        case Format::Png:
            if (bytes.size() < kPngSizeEnd) throw Refused("damaged: the PNG ends inside its header");
            checkPixelCount(bigEndian32(bytes, 16), bigEndian32(bytes, 20));
            png::decode(bytes, stopAtHeader);
            break;
        default:
            throw Refused("not an image: only JPEG and PNG files are read");
        }
    } catch (const HeaderSeen& seen) {
        return seen.size;
    }
    throw Refused("damaged: the picture has no header");  // a decoder that never asked: not reached
}

}  // namespace

ImageFile my_imread(const std::filesystem::path& file_path) {
    try {
        const std::string bytes = readWholeFile(file_path);
        ImageFile file = readByFormat(bytes, file_path);
        turnUpright(file);
        return file;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageFileError("cannot read image file " + quoted(file_path) + ": " + e.what());
    }
}

cv::Size my_imread_size(const std::filesystem::path& file_path) {
    try {
        return headerSize(readWholeFile(file_path));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageFileError("cannot read image file " + quoted(file_path) + ": " + e.what());
    }
}

void my_imwrite(const std::filesystem::path& save_path, const cv::Mat& img, bool old_logic, int dppi,
                const ColourRecord* icc_profile, bool colour_space_on) {
    try {
        const std::string bytes =
            old_logic ? encodePlain(img) : encodeSheet(img, dppi, colour_space_on ? icc_profile : nullptr);
        replaceFileContents(save_path, bytes);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageFileError("cannot write image file " + quoted(save_path) + ": " + e.what());
    }
}

}  // namespace kadrello::render
