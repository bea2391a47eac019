// Captions: where the centre lies for each turn, the text, and where the drawn text lands on the
// upright sheet.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "batch/caption.h"

namespace kadrello::test {
namespace {

using namespace batch;

const char* const kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

TEST(Caption, CentreForEachTurn)
{
    // A 5.0 × 7.0 cm sheet at 300 dpi with the caption 1.0 cm from the left and 2.0 cm from the top.
    const sizes::CaptionPlacement place{1.0, 2.0, "0", "0.4"};
    struct Case {
        const char* rotation;
        cv::Point centre;
    };
    const Case cases[] = {{"0", {118, 236}}, {"90", {591, 118}}, {"180", {472, 591}}, {"270", {236, 472}},
                          {"-90", {236, 472}}};
    for (const Case& c : cases)
        EXPECT_EQ(captionCentre(place, captionAngle(c.rotation), 5.0, 7.0, 300), c.centre) << c.rotation;
    // Pixel sizes are laid out at 254 dpi: 1 cm is 100 pixels.
    EXPECT_EQ(captionCentre(place, 0, 5.0, 7.0, 254), cv::Point(100, 200));
}

TEST(Caption, Text)
{
    EXPECT_EQ(captionText("class1", "A_[1｜2]", true, true), "class1 A_[1｜2]");
    EXPECT_EQ(captionText("class1", "A", true, false), "class1");
    EXPECT_EQ(captionText("class1", "A", false, true), "A");
    EXPECT_EQ(captionText("class1", "", true, true), "class1");
    EXPECT_EQ(captionText("class1", "A", false, false), "");
}

cv::Rect inkBox(const cv::Mat& sheet)
{
    cv::Mat grey;
    cv::cvtColor(sheet, grey, cv::COLOR_BGR2GRAY);
    cv::Mat ink = grey < 110;
    return cv::boundingRect(ink);
}

TEST(Caption, DrawnTextIsCentredAndTurned)
{
    if (!std::filesystem::exists(kFont))
        GTEST_SKIP() << "Noto Sans CJK is not installed";
    // 5 × 7 cm at 300 dpi: 591 × 827 pixels; the caption centred at (118, 236) of the upright sheet.
    const cv::Point centre(118, 236);
    for (const char* rotation : {"0", "90"}) {
        cv::Mat sheet(827, 591, CV_8UC3, cv::Scalar::all(220));
        // Square glyphs whose ink sits evenly within their advance, so the ink is centred as the text is.
        drawCaption(sheet, "口口口口口", {1.0, 2.0, rotation, "0.4"}, 5.0, 7.0, 300, kFont);
        const cv::Rect box = inkBox(sheet);
        ASSERT_GT(box.area(), 0) << rotation;
        EXPECT_NEAR(box.x + box.width / 2.0, centre.x, 4) << rotation;
        EXPECT_NEAR(box.y + box.height / 2.0, centre.y, 4) << rotation;
        // 0.4 cm is a 47-pixel font: five full-width glyphs side by side along the line of text.
        const bool upright = std::string(rotation) == "0";
        EXPECT_GT(upright ? box.width : box.height, 200) << rotation;
        EXPECT_LE(upright ? box.height : box.width, 47) << rotation;
    }
}

TEST(Caption, EmptyTextDrawsNothingAndAMissingFontFails)
{
    cv::Mat sheet(100, 100, CV_8UC3, cv::Scalar::all(220));
    drawCaption(sheet, "", {0.5, 0.5, "90", "0.2"}, 100 * 2.54 / 300, 100 * 2.54 / 300, 300, "/nonexistent.ttc");
    EXPECT_EQ(cv::countNonZero(sheet.reshape(1) != 220), 0);
    EXPECT_THROW(drawCaption(sheet, "x", {0.5, 0.5, "0", "0.2"}, 1, 1, 300, "/nonexistent.ttc"), std::runtime_error);
}

}  // namespace
}  // namespace kadrello::test
