/*
 * Builds a turn about an image's centre pixel as one affine matrix and warps the image with it; a
 * separate helper draws random names from a generator kept per thread.
 */
#include "render/rotation.h"

#include <array>
#include <cmath>
#include <random>

#include "core/errors.h"
#include "render/lanczos_warp.h"

namespace kadrello::render {
namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 product{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) product[i][j] += a[i][k] * b[k][j];
    return product;
}

}  // namespace

cv::Mat rotationMatrix(cv::Size size, double deg) {
    // Truncated halves: the turn is about a whole pixel, one pixel off an exact half turn for even sizes.
    const double cx = static_cast<int>(size.width / 2.0);
    const double cy = static_cast<int>(size.height / 2.0);
    const double r = deg * (M_PI / 180.0);
    const Matrix3 toOrigin{{{1, 0, -cx}, {0, 1, -cy}, {0, 0, 1}}};
    const Matrix3 rotation{{{std::cos(r), -std::sin(r), 0}, {std::sin(r), std::cos(r), 0}, {0, 0, 1}}};
    const Matrix3 back{{{1, 0, cx}, {0, 1, cy}, {0, 0, 1}}};
    // Applied right to left: centre to origin, turn, then back. For a 5 × 5 image and 90 degrees,
    // (4, 2) becomes (2, 0), then (0, 2), then (2, 4).
    const Matrix3 combined = multiply(multiply(back, rotation), toOrigin);
    // The bottom row stays 0, 0, 1, so the upper two hold the whole map.
    return (cv::Mat_<double>(2, 3) << combined[0][0], combined[0][1], combined[0][2], combined[1][0], combined[1][1],
            combined[1][2]);
}

cv::Mat rotateImg(const cv::Mat& img, double deg) {
    if (img.dims != 2 || img.channels() < 2)
        throw ValueError("rotateImg needs an image of height x width x channels");
    return warpAffineLanczos(img, cv::Matx23d(rotationMatrix(img.size(), deg)), img.size(), cv::Scalar::all(255));
}

std::string randomname(int n) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    // Both bounds are inclusive: index 35 is the final '9', and the terminating zero at 36 is
    // never drawn.
    std::uniform_int_distribution<int> pick(0, 35);
    std::string name;
    for (int i = 0; i < n; ++i) name += kAlphabet[pick(generator)];
    return name;
}

}  // namespace kadrello::render
