#include "plates/qr_reader.h"

#include "plates/plate_text.h"
#include "render/rotation.h"

#include <opencv2/imgproc.hpp>

#include <ZXing/ReadBarcode.h>

namespace kadrello::plates {

std::vector<std::string> ZxingQrReader::payloads(const cv::Mat& bgr) const {
    CV_Assert(bgr.type() == CV_8UC3);
    std::vector<std::string> found;
    if (bgr.empty()) return found;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::ImageView view(bgr.data, bgr.cols, bgr.rows, ZXing::ImageFormat::BGR, static_cast<int>(bgr.step));
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid() || result.bytes().empty()) continue;
        found.emplace_back(result.bytes().asString());
    }
    return found;
}

PlateRead get_code(const QrReader& reader, const cv::Mat& rimg) {
    for (const std::string& payload : reader.payloads(rimg))
        if (auto text = decodePlateText(payload)) return {true, std::move(*text)};
    return {};
}

cv::Mat stretchAndTurn(const cv::Mat& img, const face::Uniform01& uniform) {
    const double fy = 0.9 + 0.2 * uniform();
    cv::Mat stretched;
    cv::resize(img, stretched, cv::Size(), 1.0, fy, cv::INTER_AREA);
    const double rotateDeg = uniform() * 30.0 - 15.0;
    return render::rotateImg(stretched, rotateDeg);
}

}  // namespace kadrello::plates
