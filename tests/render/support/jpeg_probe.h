#pragma once
// Independent looks into JPEG files for the image-file tests: libjpeg for the header facts, Exiv2 for
// the EXIF block, and byte splicing to build fixtures with chosen APP markers.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::test {

struct JpegFacts {
    int width = 0;
    int height = 0;
    bool jfif = false;
    int densityUnit = 0;
    int xDensity = 0;
    int yDensity = 0;
    int lumaH = 0, lumaV = 0;      // sampling factors of the first component
    int chromaH = 0, chromaV = 0;  // of the second
    int lumaQuant0 = 0;            // first luminance quantisation value (1 at quality 100, 8 at 75)
    bool allQuantOne = false;
    bool standardHuffman = false;  // libjpeg's example tables, i.e. not optimised
    bool hasExif = false;
    std::optional<std::string> icc;
};

JpegFacts probeJpeg(const std::string& bytes);

// Exiv2's view of a file's EXIF block: key → text value ("Exif.Image.Orientation" → "1").
struct ExifView {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string thumbnail;  // JPEG bytes, empty when none
    bool has(const std::string& key) const;
    std::string value(const std::string& key) const;
};
ExifView exifOf(const std::filesystem::path& file);

// A TIFF-structured EXIF block built with Exiv2 from key/value text pairs ("Exif.Image.Make" = "X").
std::string buildExif(const std::vector<std::pair<std::string, std::string>>& entries,
                      const std::string& thumbnailJpeg = {}, bool littleEndian = true);

struct AppMarker {
    int marker;  // 0xE1, 0xE2, …
    std::string payload;
};
// Inserts the markers right after the start-of-image marker.
std::string spliceMarkers(const std::string& jpeg, const std::vector<AppMarker>& markers);
AppMarker exifMarker(const std::string& tiff);
// The profile split over APP2 markers as the ICC format lays them out.
std::vector<AppMarker> iccMarkers(const std::string& profile, std::size_t chunk = 65519);
std::string fakeIccProfile(std::size_t size);

std::string encodeWithOpenCv(const cv::Mat& image, int quality = 95);
// A CMYK JPEG (Adobe convention: stored inverted) of the given ink values.
std::string encodeCmyk(int width, int height, const cv::Scalar& cmykInk);
// Four blocks of distinct flat colours (easy to locate after a turn).
cv::Mat quadrantImage(int width, int height);

}  // namespace kadrello::test
