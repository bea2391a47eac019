// Reading QR codes: raw payload bytes from a region of a larger image, in colour and in grey; `get_code`
// with plate and foreign codes; the distortion of the retries.
#include "plates/qr_reader.h"

#include "plate_scenes.h"
#include "render/rotation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace kadrello::plates {
namespace {

// The codes laid side by side on a grey page, with a margin of 30 pixels.
cv::Mat page(const std::vector<cv::Mat>& codes) {
    int width = 30, height = 0;
    for (const auto& code : codes) {
        width += code.cols + 30;
        height = std::max(height, code.rows + 60);
    }
    cv::Mat out(height, width, CV_8UC3, cv::Scalar(180, 180, 180));
    int x = 30;
    for (const auto& code : codes) {
        code.copyTo(out(cv::Rect(x, 30, code.cols, code.rows)));
        x += code.cols + 30;
    }
    return out;
}

TEST(ZxingReader, GivesTheRawBytesOfARegionInColourAndInGrey) {
    // "\" and "~" are plate digits that a reader guessing Shift_JIS would turn into a yen sign and an
    // overline.
    const std::string payload = "\\~!A~~\\";
    const cv::Mat whole = page({test::qrCode(payload, 4)});
    cv::Mat bigger(whole.rows + 40, whole.cols + 70, CV_8UC3, cv::Scalar(0, 0, 0));
    whole.copyTo(bigger(cv::Rect(50, 20, whole.cols, whole.rows)));
    const cv::Mat region = bigger(cv::Rect(50, 20, whole.cols, whole.rows));
    ASSERT_FALSE(region.isContinuous());
    cv::Mat grey;
    cv::cvtColor(region, grey, cv::COLOR_BGR2GRAY);
    const ZxingQrReader reader;
    EXPECT_EQ(reader.payloads(region), std::vector<std::string>{payload});
    EXPECT_EQ(reader.payloads(grey), std::vector<std::string>{payload});
    EXPECT_TRUE(reader.payloads(cv::Mat(200, 200, CV_8UC3, cv::Scalar(255, 255, 255))).empty());
    EXPECT_TRUE(reader.payloads(cv::Mat(0, 0, CV_8UC3)).empty());
}

TEST(GetCode, ReadsThePlateCodeAndPassesOverForeignCodes) {
    const ZxingQrReader reader;
    const cv::Mat plate = test::qrCode(test::platePayload("写真"), 4);
    const cv::Mat foreign = test::qrCode("https://example.com/", 4);
    EXPECT_EQ(get_code(reader, page({plate})), (PlateRead{true, "写真"}));
    EXPECT_EQ(get_code(reader, page({foreign})), PlateRead{});
    EXPECT_EQ(get_code(reader, page({foreign, plate})), (PlateRead{true, "写真"}));
    EXPECT_EQ(get_code(reader, cv::Mat(100, 100, CV_8UC3, cv::Scalar(255, 255, 255))), PlateRead{});
}

TEST(StretchAndTurn, TurnsAsRotateImgDoesAfterAVerticalStretch) {
    cv::Mat picture(160, 240, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::rectangle(picture, cv::Rect(150, 20, 60, 40), cv::Scalar(20, 40, 60), cv::FILLED);
    cv::circle(picture, {60, 110}, 30, cv::Scalar(200, 30, 30), cv::FILLED);
    const double draws[] = {0.75, 0.9};  // stretch 1.05, turn 12 degrees clockwise
    int next = 0;
    const cv::Mat got = stretchAndTurn(picture, [&] { return draws[next++]; });

    cv::Mat stretched, want;
    cv::resize(picture, stretched, cv::Size(), 1.0, 1.05, cv::INTER_AREA);
    cv::cvtColor(render::rotateImg(stretched, 12), want, cv::COLOR_BGR2GRAY);
    ASSERT_EQ(got.size(), cv::Size(240, 168));
    ASSERT_EQ(got.type(), CV_8UC1);
    // Grey first or colour first differ only by rounding, and where the resampling overshoots past
    // black or white at sharp edges (clipped per channel in colour).
    cv::Mat difference;
    cv::absdiff(got, want, difference);
    EXPECT_LT(cv::countNonZero(difference > 2), static_cast<int>(difference.total() / 100));
}

}  // namespace
}  // namespace kadrello::plates
