/*
 * Turns an image into raw QR payloads and picks the plate text among them. The reader collects the
 * bytes, and get_code hands them to decodePlateText in order until one is accepted. stretchAndTurn
 * yields a single-channel copy, which the reader takes as readily as BGR.
 */
#include "plates/qr_reader.h"

#include "plates/plate_text.h"
#include "render/rotation.h"

#include <opencv2/imgproc.hpp>

#include <ZXing/ReadBarcode.h>

namespace kadrello::plates {

std::vector<std::string> ZxingQrReader::payloads(const cv::Mat& image) const {
    CV_Assert(image.type() == CV_8UC3 || image.type() == CV_8UC1);
    std::vector<std::string> found;
    if (image.empty()) return found;
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const auto format = image.channels() == 3 ? ZXing::ImageFormat::BGR : ZXing::ImageFormat::Lum;
    // The row step is passed because rows of a region in a larger image lie further apart than its
    // width; without it the view would shear.
    const ZXing::ImageView view(image.data, image.cols, image.rows, format, static_cast<int>(image.step));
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
    cv::Mat grey;
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    // Draws of 0.5 and 0.5 give factor 1.0 here and 0 degrees below.
    const double fy = 0.9 + 0.2 * uniform();
    cv::Mat stretched;
    cv::resize(grey, stretched, cv::Size(), 1.0, fy, cv::INTER_AREA);
    const double rotateDeg = uniform() * 30.0 - 15.0;
    cv::Mat turned;
    cv::warpAffine(stretched, turned, render::rotationMatrix(stretched.size(), rotateDeg), stretched.size(),
                   cv::INTER_LANCZOS4, cv::BORDER_CONSTANT, cv::Scalar(255));
    return turned;
}

}  // namespace kadrello::plates
