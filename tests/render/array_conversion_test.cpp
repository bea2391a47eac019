// Channel-order conversions for text drawing.
#include <gtest/gtest.h>

#include "render/array_conversion.h"

namespace kadrello::render {
namespace {

// Both conversions exchange channels 0 and 2 and keep alpha in place, so one undoes the other. The
// channel values all differ, so a missed or misplaced swap shows.
TEST(ArrayConversion, SwapsRedAndBlueOnCopiesAndLeavesGreyAlone) {
    const cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat rgb = cv2pil(bgr);
    EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
    EXPECT_EQ(bgr.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3)) << "the caller's array is unchanged";
    EXPECT_EQ(pil2cv(rgb).at<cv::Vec3b>(1, 1), cv::Vec3b(1, 2, 3));

    const cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    EXPECT_EQ(cv2pil(bgra).at<cv::Vec4b>(0, 0), cv::Vec4b(3, 2, 1, 4));
    EXPECT_EQ(pil2cv(cv2pil(bgra)).at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 4));

    const cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(9));
    const cv::Mat copy = cv2pil(grey);
    // Copying a cv::Mat header shares its pixels, so equal values alone would not prove a separate
    // array.
    EXPECT_NE(copy.data, grey.data);
    EXPECT_EQ(copy.at<uchar>(0, 0), 9);
}

}  // namespace
}  // namespace kadrello::render
