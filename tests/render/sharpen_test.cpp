// Laplacian sharpening: exact values, clipping, truncation and the mirrored edge.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "render/sharpen.h"

namespace kadrello::render {
namespace {

cv::Mat field(int value, int size = 5, int channels = 3) {
    return cv::Mat(size, size, CV_8UC(channels), cv::Scalar::all(value));
}

int at(const cv::Mat& image, int y, int x, int channel = 0) { return image.ptr<uchar>(y)[x * image.channels() + channel]; }

TEST(Sharpen, ZeroStrengthAndFlatAreasKeepTheirValues) {
    cv::Mat image(7, 9, CV_8UC3);
    cv::randu(image, 0, 255);
    EXPECT_EQ(cv::norm(sharpen_laplacian_4neighbor(image, 0), image, cv::NORM_INF), 0);
    for (double k : {0.01, 0.13, 0.25})
        EXPECT_EQ(cv::norm(sharpen_laplacian_4neighbor(field(77), k), field(77), cv::NORM_INF), 0) << k;
}

TEST(Sharpen, SinglePixelExampleClipsAboveAndTruncates) {
    cv::Mat image = field(100);
    image.at<cv::Vec3b>(2, 2) = cv::Vec3b(200, 200, 200);
    const cv::Mat out = sharpen_laplacian_4neighbor(image, 0.25);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(at(out, 2, 2, c), 255);
        EXPECT_EQ(at(out, 1, 2, c), 75);
        EXPECT_EQ(at(out, 3, 2, c), 75);
        EXPECT_EQ(at(out, 2, 1, c), 75);
        EXPECT_EQ(at(out, 2, 3, c), 75);
        EXPECT_EQ(at(out, 1, 1, c), 100);
    }
    // 2·100 − 0.25·(101 + 300) = 99.75: the fraction is dropped, not rounded.
    cv::Mat slight = field(100, 5, 1);
    slight.at<uchar>(2, 2) = 101;
    EXPECT_EQ(at(sharpen_laplacian_4neighbor(slight, 0.25), 1, 2), 99);
}

TEST(Sharpen, ClipsBelowZeroInsteadOfWrapping) {
    cv::Mat image = field(255, 5, 1);
    image.at<uchar>(2, 2) = 0;
    const cv::Mat out = sharpen_laplacian_4neighbor(image, 0.25);
    EXPECT_EQ(at(out, 2, 2), 0);
    EXPECT_EQ(at(out, 1, 2), 255);
}

TEST(Sharpen, EdgeMirrorsWithoutRepeatingTheEdgePixel) {
    cv::Mat image = field(100, 3, 1);
    image.at<uchar>(0, 1) = 200;
    // Left of (0, 0) lies (0, 1) = 200 again: 200 − 0.25·(200 + 200 + 100 + 100) = 50.
    EXPECT_EQ(at(sharpen_laplacian_4neighbor(image, 0.25), 0, 0), 50);
}

}  // namespace
}  // namespace kadrello::render
