// Laplacian sharpening: exact values, clipping, truncation and the mirrored edge.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "render/sharpen.h"

namespace kadrello::render {
namespace {

cv::Mat field(int value, int size = 5, int channels = 3) {
    return cv::Mat(size, size, CV_8UC(channels), cv::Scalar::all(value));
}

// Takes row before column, like cv::Mat::at, and steps over interleaved channels by hand so one
// helper reads grey and colour images. Nothing checks the indices.
int at(const cv::Mat& image, int y, int x, int channel = 0) { return image.ptr<uchar>(y)[x * image.channels() + channel]; }

TEST(Sharpen, ZeroStrengthAndFlatAreasKeepTheirValues) {
    cv::Mat image(7, 9, CV_8UC3);
    cv::randu(image, 0, 255);
    EXPECT_EQ(cv::norm(sharpen_laplacian_4neighbor(image, 0), image, cv::NORM_INF), 0);
    // On a flat field 4v equals the sum of the neighbours, so k drops out. This holds at the
    // border too, because mirrored neighbours are also 77; a zero border would brighten the edge.
    for (double k : {0.01, 0.13, 0.25})
        EXPECT_EQ(cv::norm(sharpen_laplacian_4neighbor(field(77), k), field(77), cv::NORM_INF), 0) << k;
}

TEST(Sharpen, SinglePixelExampleClipsAboveAndTruncates) {
    cv::Mat image = field(100);
    image.at<cv::Vec3b>(2, 2) = cv::Vec3b(200, 200, 200);
    const cv::Mat out = sharpen_laplacian_4neighbor(image, 0.25);
    for (int c = 0; c < 3; ++c) {
        // The centre gives 200 + 0.25·(800 − 400) = 300, clipped to 255. A direct neighbour gives
        // 100 + 0.25·(400 − 500) = 75, and the diagonal one keeps 100 because the bright pixel is
        // not among its four neighbours.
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
    // The centre gives 0 + 0.25·(0 − 1020) = −255 and its neighbour 255 + 0.25·(1020 − 765) =
    // 318.75. Both leave the byte range, one on each side.
    EXPECT_EQ(at(out, 2, 2), 0);
    EXPECT_EQ(at(out, 1, 2), 255);
}

TEST(Sharpen, EdgeMirrorsWithoutRepeatingTheEdgePixel) {
    cv::Mat image = field(100, 3, 1);
    // Repeating the edge pixel instead would put 100 to the left and give 75, so this value tells
    // the two border rules apart.
    image.at<uchar>(0, 1) = 200;
    // Left of (0, 0) lies (0, 1) = 200 again: 200 − 0.25·(200 + 200 + 100 + 100) = 50.
    EXPECT_EQ(at(sharpen_laplacian_4neighbor(image, 0.25), 0, 0), 50);
}

TEST(Sharpen, EveryValueFollowsTheFormulaWhateverItsPlaceInTheRow) {
    // The rows are sharpened several values at a time with a remainder one by one: each value must
    // still be trunc(clip(v + k·(4v − neighbours))) with the mirrored edge, in double precision.
    cv::RNG rng(11);
    for (const int channels : {1, 3})
        for (const int width : {1, 2, 3, 7, 8, 9, 31})
            for (const double k : {0.0, 0.013, 0.13, 0.25}) {
                cv::Mat image(4, width, CV_8UC(channels));
                rng.fill(image, cv::RNG::UNIFORM, 0, 256);
                const cv::Mat out = sharpen_laplacian_4neighbor(image, k);
                // Valid for one step outside: with n = 9, −1 becomes 1 and 9 becomes 7. A single
                // column has nothing to mirror, so it is its own neighbour.
                const auto mirrored = [](int i, int n) { return n == 1 ? 0 : i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; };
                for (int y = 0; y < image.rows; ++y)
                    for (int x = 0; x < width; ++x)
                        for (int c = 0; c < channels; ++c) {
                            const auto v = [&](int yy, int xx) {
                                return at(image, mirrored(yy, image.rows), mirrored(xx, width), c);
                            };
                            // The bracket stays an exact integer, leaving one multiplication and
                            // one addition in double. Truncation makes this matter: a tiny
                            // rounding difference just below a whole number would change the byte
                            // by one.
                            const int bracket = 4 * v(y, x) - (v(y - 1, x) + v(y + 1, x) + v(y, x - 1) + v(y, x + 1));
                            const double value = v(y, x) + k * bracket;
                            // Clipping comes before the cast, so the cast sees only values between
                            // 0 and 255, where dropping the fraction rounds down.
                            const int expected = value <= 0 ? 0 : value >= 255 ? 255 : static_cast<int>(value);
                            ASSERT_EQ(at(out, y, x, c), expected)
                                << channels << " channels, width " << width << ", k " << k << " at " << x << "," << y;
                        }
            }
}

}  // namespace
}  // namespace kadrello::render
