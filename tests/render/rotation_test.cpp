// Turning about the centre, and random names.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "core/errors.h"
#include "render/rotation.h"

namespace kadrello::render {
namespace {

// The tests compare against this exact value wherever a turned image has no source pixel to show.
const cv::Vec3b kWhite(255, 255, 255);

// The upper bound of randu is exclusive, so channels run from 0 to 254 and no source pixel equals
// kWhite. A white pixel in a turned copy can therefore only be fill.
cv::Mat noise(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, 0, 255);
    return image;
}

TEST(RotateImg, QuarterTurnIsClockwiseKeepsTheSizeAndFillsWithWhite) {
    cv::Mat image(60, 100, CV_8UC3, kWhite);
    image.at<cv::Vec3b>(30, 70) = cv::Vec3b(0, 0, 0);  // right of the centre (50, 30)
    const cv::Mat turned = rotateImg(image, 90);
    ASSERT_EQ(turned.size(), image.size());
    cv::Point darkest;
    cv::minMaxLoc(turned.reshape(1, turned.rows * 3).t(), nullptr, nullptr, &darkest);
    cv::Mat grey;
    // minMaxLoc takes a single channel when it reports positions; the dot is black in all three,
    // so channel 0 is enough.
    cv::extractChannel(turned, grey, 0);
    cv::minMaxLoc(grey, nullptr, nullptr, &darkest);
    EXPECT_EQ(darkest, cv::Point(50, 50)) << "the point moves below the centre";

    // Turned, the 60 rows become a strip about 60 columns wide around column 50, roughly 20 to 80,
    // so columns 5 and 95 lie outside it.
    const cv::Mat red = rotateImg(cv::Mat(60, 100, CV_8UC3, cv::Scalar(0, 0, 255)), 90);
    EXPECT_EQ(red.at<cv::Vec3b>(30, 5), kWhite) << "white band on the left";
    EXPECT_EQ(red.at<cv::Vec3b>(30, 95), kWhite) << "white band on the right";
    EXPECT_EQ(red.at<cv::Vec3b>(30, 50), cv::Vec3b(0, 0, 255));
}

TEST(RotateImg, HalfTurnOfEvenSizeIsOnePixelOffAndOddSizeIsExact) {
    const cv::Mat even = noise(100, 60);
    const cv::Mat turnedEven = rotateImg(even, 180);
    // Column 0 and row 0 would need source column 100 and row 60, one past the last, so they are
    // fill.
    for (int x = 0; x < 100; ++x) EXPECT_EQ(turnedEven.at<cv::Vec3b>(0, x), kWhite);
    for (int y = 0; y < 60; ++y) EXPECT_EQ(turnedEven.at<cv::Vec3b>(y, 0), kWhite);
    cv::Mat flipped;
    cv::flip(even, flipped, -1);
    // Result (x, y) shows source (100 − x, 60 − y).
    EXPECT_EQ(cv::norm(turnedEven(cv::Rect(1, 1, 99, 59)), flipped(cv::Rect(0, 0, 99, 59)), cv::NORM_INF), 0);

    // About (50, 30), x goes to 100 − x and y to 60 − y, which stay inside 0..100 and 0..60:
    // nothing is lost and a plain flip matches.
    const cv::Mat odd = noise(101, 61);
    cv::flip(odd, flipped, -1);
    EXPECT_EQ(cv::norm(rotateImg(odd, 180), flipped, cv::NORM_INF), 0);
}

TEST(RotateImg, NegativeAngleTurnsCounterClockwiseWithWhiteCorners) {
    const cv::Mat blue(60, 100, CV_8UC3, cv::Scalar(255, 0, 0));
    const cv::Mat turned = rotateImg(blue, -15);
    // Seen from the centre, corner (0, 0) is (−50, −30); turned back by 15 degrees it lands near
    // (−40, −42), above the source's top edge at −30.
    for (const cv::Point corner : {cv::Point(0, 0), cv::Point(99, 0), cv::Point(0, 59), cv::Point(99, 59)})
        EXPECT_EQ(turned.at<cv::Vec3b>(corner), kWhite);
    EXPECT_EQ(turned.at<cv::Vec3b>(30, 50), cv::Vec3b(255, 0, 0));

    cv::Mat dot(60, 100, CV_8UC3, kWhite);
    dot.at<cv::Vec3b>(30, 70) = cv::Vec3b(0, 0, 0);
    cv::Mat grey;
    cv::extractChannel(rotateImg(dot, -90), grey, 0);
    cv::Point darkest;
    cv::minMaxLoc(grey, nullptr, nullptr, &darkest);
    EXPECT_EQ(darkest, cv::Point(50, 10)) << "counter-clockwise: the point moves above the centre";
}

TEST(RotateImg, ZeroKeepsThePixelsAndGreyImagesAreRefused) {
    const cv::Mat image = noise(37, 23);
    EXPECT_EQ(cv::norm(rotateImg(image, 0), image, cv::NORM_INF), 0);
    EXPECT_THROW(rotateImg(cv::Mat(10, 10, CV_8UC1), 5), ValueError);
}

TEST(RandomName, DrawsLowercaseLettersAndDigits) {
    EXPECT_EQ(randomname(0), "");
    const std::string name = randomname(2000);
    ASSERT_EQ(name.size(), 2000u);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
    EXPECT_NE(name.find_first_of("0123456789"), std::string::npos);
    // The last letter guards the end of the alphabet. With 2000 even draws from 36 characters,
    // missing it by chance is practically impossible.
    EXPECT_NE(name.find('z'), std::string::npos);
    EXPECT_NE(randomname(16), randomname(16));
}

}  // namespace
}  // namespace kadrello::render
