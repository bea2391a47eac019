#pragma once
// Reading the QR codes of an image, and `get_code`: one read of an image turned into a plate text.
#include "face/randomness.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace kadrello::plates {

// The result of reading a plate: `isPlate` is true when a plate text was read, `number` holds it.
struct PlateRead {
    bool isPlate = false;
    std::string number;
    bool operator==(const PlateRead&) const = default;
};

// Finds QR codes in an image. Implementations are safe to call from several threads at once.
class QrReader {
public:
    virtual ~QrReader() = default;
    // The raw payload bytes of every QR code found in `image` (8-bit, BGR or grey, any size, a region of
    // a larger image too), in the order found; empty payloads are left out.
    virtual std::vector<std::string> payloads(const cv::Mat& image) const = 0;
};

// zxing-cpp's QR reader. Its raw bytes are used, never its guess of a character set: the plate digits
// "\" and "~" must not become a yen sign or an overline.
class ZxingQrReader final : public QrReader {
public:
    std::vector<std::string> payloads(const cv::Mat& image) const override;
};

// Reads `rimg` once and returns the text of the first code that is a plate code. A code that is no
// plate code (another kind of payload, or a text that cannot name a file) counts as no code, so the
// search goes on and the photograph is at worst named after its file.
PlateRead get_code(const QrReader& reader, const cv::Mat& rimg);

// A copy of `img` (BGR) stretched vertically by 0.9 + 0.2 × r1 (width kept, area resampling) and turned
// by 30 × r2 − 15 degrees as `rotateImg` turns it, r1 and r2 drawn in this order: the distortion of every
// read after the first, so that a code the reader missed once is seen a little differently. The copy is
// grey: the reader looks at brightness alone, and on one channel the distortion takes half the time.
cv::Mat stretchAndTurn(const cv::Mat& img, const face::Uniform01& uniform);

}  // namespace kadrello::plates
