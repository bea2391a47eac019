// The Lanczos warp of our own must give OpenCV's warpAffine result bit for bit: the preview shown
// during a drag and the printed sheet are rendered through it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include <opencv2/imgproc.hpp>

#include "render/lanczos_warp.h"

namespace kadrello::test {
namespace {

cv::Mat openCvWarp(const cv::Mat& src, const cv::Matx23d& forward, cv::Size size,
                   const cv::Scalar& border = cv::Scalar::all(0))
{
    cv::Mat dst;
    cv::warpAffine(src, dst, cv::Mat(forward), size, cv::INTER_LANCZOS4, cv::BORDER_CONSTANT, border);
    return dst;
}

// Black (the default), the white of turned photographs, and a colour whose channels differ.
const cv::Scalar kBorders[] = {cv::Scalar::all(0), cv::Scalar::all(255), cv::Scalar(40, 200, 117)};

// Where the two results first differ, or "" when they are equal.
std::string firstDifference(const cv::Mat& expected, const cv::Mat& actual)
{
    if (expected.size() != actual.size() || expected.type() != actual.type())
        return "size or type differs";
    for (int y = 0; y < expected.rows; ++y)
        for (int x = 0; x < expected.cols * expected.channels(); ++x)
            if (expected.ptr<uchar>(y)[x] != actual.ptr<uchar>(y)[x])
                return "row " + std::to_string(y) + " byte " + std::to_string(x) + ": " +
                       std::to_string(expected.ptr<uchar>(y)[x]) + " expected, " +
                       std::to_string(actual.ptr<uchar>(y)[x]) + " found";
    return "";
}

cv::Mat noise(cv::Size size, int type, cv::RNG& rng)
{
    cv::Mat picture(size, type);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    return picture;
}

// Turn by `deg` and scale by `zoom` about the source point `centre`, which lands on `target`.
cv::Matx23d placement(double deg, double zoom, cv::Point2d centre, cv::Point2d target)
{
    const double theta = deg * std::numbers::pi / 180;
    const double c = std::cos(theta) * zoom;
    const double s = std::sin(theta) * zoom;
    return {c, -s, target.x - c * centre.x + s * centre.y, s, c, target.y - s * centre.x - c * centre.y};
}

TEST(LanczosWarp, MatchesOpenCvForRandomPlacementsSizesAndBorders)
{
    struct Case {
        const char* name;
        cv::Size source;
        cv::Size destination;
        double zoom;       // 0: a random zoom from 0.3 to 3
        double offCentre;  // how far the centre point may lie from the source centre, in source sizes
    };
    const Case cases[] = {
        {"preview canvas from a face-finding image", {667, 1000}, {324, 432}, 0, 0.2},
        {"slot larger than the source", {120, 90}, {300, 260}, 0, 0.3},
        {"centre near or beyond an edge", {200, 150}, {160, 200}, 0, 1.0},
        {"whole-pixel moves", {100, 100}, {80, 90}, 1, 0.5},
        {"source narrower than the neighbourhood", {5, 40}, {30, 30}, 0, 0.5},
        {"one-pixel source", {1, 1}, {12, 9}, 0, 0.0},
        {"one-row destination", {64, 48}, {70, 1}, 0, 0.3},
    };
    cv::RNG rng(20261217);
    for (const Case& c : cases)
        for (const int type : {CV_8UC1, CV_8UC3})
            for (int trial = 0; trial < 12; ++trial) {
                const cv::Scalar& border = kBorders[trial % 3];
                const cv::Mat src = noise(c.source, type, rng);
                const double deg = trial % 4 == 0 ? 90.0 * rng.uniform(-4, 5) : rng.uniform(-180.0, 180.0);
                const double zoom = c.zoom > 0 ? c.zoom : rng.uniform(0.3, 3.0);
                const cv::Point2d centre(c.source.width * (0.5 + rng.uniform(-c.offCentre, c.offCentre)),
                                         c.source.height * (0.5 + rng.uniform(-c.offCentre, c.offCentre)));
                const cv::Point2d target(c.destination.width * rng.uniform(0.3, 0.7),
                                         c.destination.height * rng.uniform(0.3, 0.7));
                const cv::Matx23d forward = placement(deg, zoom, centre, target);
                EXPECT_EQ(firstDifference(openCvWarp(src, forward, c.destination, border),
                                          render::warpAffineLanczos(src, forward, c.destination, border)),
                          "")
                    << c.name << ", " << (type == CV_8UC1 ? "grey" : "colour") << ", trial " << trial << ", deg "
                    << deg << ", zoom " << zoom << ", border " << border;
            }
}

TEST(LanczosWarp, MatchesOpenCvForEveryFractionOfAPixel)
{
    // A shift by (fx / 32, fy / 32) pixel samples every destination pixel with the weights of that
    // fraction: the 1024 shifts go through every weight block once.
    cv::RNG rng(7);
    const cv::Mat src = noise({40, 40}, CV_8UC3, rng);
    for (int fy = 0; fy < 32; ++fy)
        for (int fx = 0; fx < 32; ++fx) {
            const cv::Matx23d shift(1, 0, fx / 32.0, 0, 1, fy / 32.0);
            // The edge pixels reach past the source, so the border colour is in their sums.
            for (const cv::Scalar& border : kBorders)
                EXPECT_EQ(firstDifference(openCvWarp(src, shift, src.size(), border),
                                          render::warpAffineLanczos(src, shift, src.size(), border)),
                          "")
                    << "fraction " << fx << "/32, " << fy << "/32, border " << border;
        }
}

TEST(LanczosWarp, MatchesOpenCvOnAnUnusualMatrixOrSource)
{
    cv::RNG rng(3);
    const cv::Mat big = noise({90, 70}, CV_8UC3, rng);
    struct Case {
        const char* name;
        cv::Mat src;
        cv::Matx23d forward;
        cv::Size size;
    };
    const Case cases[] = {
        {"a region of a larger image (rows longer than the region)", big(cv::Rect(13, 7, 50, 41)),
         placement(17, 1.3, {25, 20}, {30, 30}), {60, 60}},
        {"mirrored", big, cv::Matx23d(-1, 0, 89.5, 0, 1, 0.25), {90, 70}},
        {"a flat matrix (no inverse)", big, cv::Matx23d(1, 2, 0, 2, 4, 0), {20, 20}},
        {"the whole destination outside the source", big, cv::Matx23d(1, 0, 5000, 0, 1, -300), {30, 30}},
        {"destination size 0: the source size", big, placement(3, 1, {45, 35}, {45, 35}), {0, 0}},
    };
    for (const Case& c : cases)
        for (const cv::Scalar& border : kBorders)
            EXPECT_EQ(firstDifference(openCvWarp(c.src, c.forward, c.size, border),
                                      render::warpAffineLanczos(c.src, c.forward, c.size, border)),
                      "")
                << c.name << ", border " << border;
}

}  // namespace
}  // namespace kadrello::test
