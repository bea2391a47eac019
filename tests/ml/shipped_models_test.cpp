// The shipped MediaPipe models run through the reader on real photographs from Debian packages.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "ml/model_cache.h"
#include "ml/person_segmenter.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

// One expected answer for the segmenter: `at` is column and row in the unscaled photo, and `note`
// only serves failure messages.
struct MarkedPoint {
    std::string image;
    cv::Point at;
    bool person;
    std::string note;
};

// Each line holds an image path, x, y, a label and a free note, split at whitespace, so a path
// cannot contain spaces. "a.jpg 120 80 person left ear" gives the point (120, 80), person true and
// the note " left ear". A file that cannot be opened gives an empty list, which the caller's
// minimum count turns into a failure.
std::vector<MarkedPoint> markedPoints() {
    std::ifstream in(dataFile("ml/portrait_points.txt"));
    std::vector<MarkedPoint> points;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        MarkedPoint p;
        std::string label;
        fields >> p.image >> p.at.x >> p.at.y >> label;
        // The note keeps its leading space, so the trace message can append it straight after the
        // coordinates.
        std::getline(fields, p.note);
        p.person = label == "person";
        points.push_back(p);
    }
    return points;
}

// Ignoring the EXIF orientation keeps the pixels as stored, so fixed coordinates hit the same
// spots. A failed read returns an empty image, which callers must check.
cv::Mat readPhoto(const std::string& path) {
    return cv::imread(path, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

TEST(PersonSegmenterTest, SeparatesThePersonFromTheBackgroundAtMarkedPoints) {
    const auto points = markedPoints();
    ASSERT_GE(points.size(), 10u);
    std::string loaded;
    cv::Mat confidence, category;
    for (const auto& p : points) {
        // The models run again only when the image name changes, so consecutive points on one
        // photo share the results.
        if (p.image != loaded) {
            const cv::Mat photo = readPhoto(p.image);
            ASSERT_FALSE(photo.empty()) << p.image;
            confidence = ml::personConfidence(photo);
            category = ml::personCategoryMask(photo);
            loaded = p.image;
            // These size and type checks must come before the `at<>` reads below, which depend on
            // the element type.
            ASSERT_EQ(confidence.size(), photo.size());
            ASSERT_EQ(confidence.type(), CV_32FC1);
            ASSERT_EQ(category.size(), photo.size());
            ASSERT_EQ(category.type(), CV_8UC1);
        }
        const float c = confidence.at<float>(p.at);
        SCOPED_TRACE(p.image + " " + std::to_string(p.at.x) + "," + std::to_string(p.at.y) + p.note);
        if (p.person) {
            EXPECT_GT(c, 0.8f);
            // The mask marks a person with 0 and the background with 255.
            EXPECT_EQ(category.at<uchar>(p.at), 0);
        } else {
            EXPECT_LT(c, 0.2f);
            EXPECT_EQ(category.at<uchar>(p.at), 255);
        }
    }
}

TEST(PersonSegmenterTest, CategoryIsBackgroundExactlyWhereConfidenceIsAtMostOneHalf) {
    const cv::Mat photo = readPhoto("/usr/share/doc/opencv-doc/examples/data/messi5.jpg");
    ASSERT_FALSE(photo.empty());
    const cv::Mat confidence = ml::personConfidence(photo);
    const cv::Mat category = ml::personCategoryMask(photo);
    double low, high;
    cv::minMaxLoc(confidence, &low, &high);
    EXPECT_GE(low, 0.0);
    EXPECT_LE(high, 1.0);
    cv::Mat expected;
    // The comparison writes 255 where it holds and 0 elsewhere, the mask's own encoding: 0.5
    // becomes 255, 0.51 becomes 0.
    cv::compare(confidence, 0.5, expected, cv::CMP_LE);
    EXPECT_EQ(cv::countNonZero(expected != category), 0);
    // A range of values only 0 and 255.
    EXPECT_EQ(cv::countNonZero(category == 0) + cv::countNonZero(category == 255), int(category.total()));
}

TEST(PersonSegmenterTest, RejectsImagesThatAreNotBgr) {
    EXPECT_THROW(ml::personConfidence(cv::Mat()), kadrello::ValueError);
    EXPECT_THROW(ml::personConfidence(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))), kadrello::ValueError);
}

// The face landmark model, for the face finding: 468 points on a face crop.
TEST(FaceLandmarkModelTest, PutsTheMeshOnTheFace) {
    const auto model = ml::sharedResourceModel("face_landmark.tflite");
    const auto input = model->get_input_details().at(0);
    ASSERT_EQ(input.shape, (std::vector<int>{1, 192, 192, 3}));
    const auto outputs = model->get_output_details();
    ASSERT_EQ(outputs.size(), 2u);
    // 1404 is 468 points times 3 values, hence the stride of 3 below.
    EXPECT_EQ(outputs[0].shape, (std::vector<int>{1, 1, 1, 1404}));

    const cv::Mat photo = readPhoto("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    ASSERT_FALSE(photo.empty());
    cv::Mat crop, rgb, scaled;
    // The crop is enlarged from 190 to 192 pixels, so crop position 110 lies about 109 pixels into
    // the rectangle, near x 224 in the photo.
    cv::resize(photo(cv::Rect(115, 25, 190, 190)), crop, cv::Size(192, 192), 0, 0, cv::INTER_AREA);
    // OpenCV loads BGR; the input is reordered to RGB and scaled so that 255 becomes 1.0.
    cv::cvtColor(crop, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(scaled, CV_32F, 1.0 / 255.0);
    const auto result = model->run({scaled});
    const float* points = result[0].ptr<float>();
    for (int i = 0; i < 468; ++i) {
        EXPECT_GT(points[3 * i], 30.0f) << i;
        EXPECT_LT(points[3 * i], 170.0f) << i;
        EXPECT_GT(points[3 * i + 1], 30.0f) << i;
        EXPECT_LT(points[3 * i + 1], 185.0f) << i;
    }
    // Nose tip (1) in the middle of the face (about 110, 110 in the crop), chin (152) below it,
    // forehead (10) above it; the face presence score is a positive logit.
    EXPECT_NEAR(points[3 * 1], 110.0f, 12.0f);
    EXPECT_NEAR(points[3 * 1 + 1], 110.0f, 15.0f);
    // Y grows downwards: with the nose at 110, the chin must lie beyond 135 and the forehead
    // before 75.
    EXPECT_GT(points[3 * 152 + 1], points[3 * 1 + 1] + 25.0f);
    EXPECT_LT(points[3 * 10 + 1], points[3 * 1 + 1] - 35.0f);
    EXPECT_GT(result[1].ptr<float>()[0], 0.0f);
}

}  // namespace
}  // namespace kadrello::test
