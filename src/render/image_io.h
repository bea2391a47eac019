#pragma once
// Reading every picture upright with the parts of its file that an output may carry on (the colour
// record), and writing every JPEG the system produces. Both keep no state and run on any thread, also
// at the same time.
#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/errors.h"
#include "render/exif_dictionary.h"

namespace kadrello::render {

// A picture could not be read or written; the message names the file.
class ImageFileError : public Error {
public:
    using Error::Error;
};

// What a source photograph hands on to the JPEG writer (called `icc_profile` where it is passed along).
struct ColourRecord {
    std::optional<std::string> icc;       // ICC profile bytes, when the file has one
    std::optional<ExifDictionary> exif;   // the file's EXIF block, when it has one
};

struct ImageFile {
    cv::Mat image;  // CV_8UC3, blue-green-red, upright
    ColourRecord colour;
};

// Reads a JPEG or PNG file, recognised by its signature whatever its name. The EXIF Orientation
// values 3, 6 and 8 are applied as exact quarter turns; the mirrored values are not. The EXIF
// dictionary is returned as the file holds it. Throws ImageFileError naming the file: missing or
// unreadable, not a JPEG or PNG ("not an image"), damaged (a JPEG whose data ends before the picture
// is complete or is corrupt, lacks a component's scans or has more than 300 scans; a PNG that does
// not decode or ends before its last row), a JPEG's EXIF block that is not TIFF-structured, or more
// than 160,000,000 pixels. A PNG's EXIF chunk that does not parse is dropped. Damage deeper inside the EXIF directories drops the unreadable
// entries.
ImageFile my_imread(const std::filesystem::path& file_path);

// The width and height a picture's header states, as stored (before any EXIF turn), read without
// decoding the picture: what my_imread refuses from the header (not a JPEG or PNG, a damaged header,
// more than 160,000,000 pixels) is refused here too, with the same ImageFileError.
cv::Size my_imread_size(const std::filesystem::path& file_path);

// Writes `img` (CV_8UC3, blue-green-red) as JPEG at quality 100. `old_logic` writes the encoder's bytes
// alone; otherwise the JFIF header carries `dppi` dots per inch (0: the aspect ratio alone; above
// 65535 or negative: refused) and, when `colour_space_on` and a colour record is given, the record's
// ICC profile and a rewritten EXIF block with a new thumbnail, with optimised Huffman tables.
// `colour_space_on` is the keep-colour-space check box as the caller saw it.
// The file appears complete or not at all: it is written under a temporary name beside `save_path` and
// renamed into place. Throws ImageFileError naming the file on any failure.
void my_imwrite(const std::filesystem::path& save_path, const cv::Mat& img, bool old_logic = false,
                int dppi = 300, const ColourRecord* icc_profile = nullptr, bool colour_space_on = false);

// Size of the EXIF thumbnail the writer makes for a `width` × `height` picture: within 160 × 160, the
// aspect ratio kept as closely as whole pixels allow, never enlarged.
cv::Size thumbnailSize(int width, int height);

}  // namespace kadrello::render
