#include "render/lanczos_warp.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kadrello::render {
namespace {

// OpenCV's constants: a source coordinate is carried in 1/1024 pixel along a row and then cut to
// 1/32 pixel; the fraction picks one of 32 × 32 weight blocks; weights are in 1/32768.
constexpr int kFractionBits = 5;
constexpr int kFractions = 1 << kFractionBits;
constexpr int kCoordinateBits = 10;
constexpr int kCoordinateScale = 1 << kCoordinateBits;
constexpr int kWeightBits = 15;
constexpr int kWeightOne = 1 << kWeightBits;
constexpr int kTaps = 8;
constexpr int kTapsBefore = 3;  // the neighbourhood starts 3 pixels left of and above the sample

using WeightBlock = std::array<std::int16_t, kTaps * kTaps>;  // row of the taps first

// The eight one-dimensional Lanczos weights at a fraction x of a pixel, normalised to sum 1. The float
// and double steps are those of OpenCV's table: a weight that differs in its last bit can change the
// integer table below and so a pixel.
void lanczosWeights(float x, float* weights)
{
    static constexpr double s45 = 0.70710678118654752440084436210485;
    static constexpr double sinCos[kTaps][2] = {{1, 0},   {-s45, -s45}, {0, 1},  {s45, -s45},
                                                {-1, 0},  {s45, s45},   {0, -1}, {-s45, s45}};
    if (x < FLT_EPSILON) {
        std::fill(weights, weights + kTaps, 0.f);
        weights[kTapsBefore] = 1;
        return;
    }
    float sum = 0;
    const double y0 = -(x + 3) * CV_PI * 0.25;
    const double s0 = std::sin(y0);
    const double c0 = std::cos(y0);
    for (int i = 0; i < kTaps; ++i) {
        const double y = -(x + 3 - i) * CV_PI * 0.25;
        weights[i] = static_cast<float>((sinCos[i][0] * s0 + sinCos[i][1] * c0) / (y * y));
        sum += weights[i];
    }
    sum = 1.f / sum;
    for (int i = 0; i < kTaps; ++i)
        weights[i] *= sum;
}

// One block of integer weights: the rounded products of the row and column weights, with the rounding
// error of their sum moved onto the largest (sum too small) or smallest (too large) of the four
// weights at rows and columns 4 and 5, so that every block sums to exactly 32768.
WeightBlock weightBlock(const float* rowWeights, const float* columnWeights)
{
    WeightBlock block;
    int sum = 0;
    for (int r = 0; r < kTaps; ++r)
        for (int c = 0; c < kTaps; ++c) {
            const float product = rowWeights[r] * columnWeights[c];
            block[r * kTaps + c] = cv::saturate_cast<std::int16_t>(product * kWeightOne);
            sum += block[r * kTaps + c];
        }
    const int excess = sum - kWeightOne;
    if (excess == 0)
        return block;
    int smallest = 4 * kTaps + 4;
    int largest = smallest;
    for (int r = 4; r < 6; ++r)
        for (int c = 4; c < 6; ++c) {
            const int at = r * kTaps + c;
            if (block[at] < block[smallest])
                smallest = at;
            else if (block[at] > block[largest])
                largest = at;
        }
    const int adjusted = excess < 0 ? largest : smallest;
    block[adjusted] = static_cast<std::int16_t>(block[adjusted] - excess);
    return block;
}

// Indexed by (vertical fraction) × 32 + (horizontal fraction). 128 KiB, made once.
struct WeightTable {
    alignas(16) WeightBlock blocks[kFractions * kFractions];
};

const WeightTable& weightTable()
{
    static const std::unique_ptr<WeightTable> table = [] {
        float oneD[kFractions][kTaps];
        for (int f = 0; f < kFractions; ++f)
            lanczosWeights(f * (1.f / kFractions), oneD[f]);
        auto made = std::make_unique<WeightTable>();
        for (int fy = 0; fy < kFractions; ++fy)
            for (int fx = 0; fx < kFractions; ++fx)
                made->blocks[fy * kFractions + fx] = weightBlock(oneD[fy], oneD[fx]);
        return made;
    }();
    return *table;
}

std::uint8_t roundWeightedSum(int sum)
{
    return cv::saturate_cast<std::uint8_t>((sum + kWeightOne / 2) >> kWeightBits);
}

// Any position, OpenCV's border arithmetic: taps outside the source take the border colour. (Every
// weight block sums to one, so this is OpenCV's "border plus the weighted differences from it".)
void sampleClipped(const cv::Mat& src, int left, int top, const std::int16_t* weights, const int* border,
                   std::uint8_t* out)
{
    const int cn = src.channels();
    if (left >= src.cols || left + kTaps <= 0 || top >= src.rows || top + kTaps <= 0) {
        for (int k = 0; k < cn; ++k)
            out[k] = static_cast<std::uint8_t>(border[k]);
        return;
    }
    for (int k = 0; k < cn; ++k) {
        int sum = 0;
        for (int r = 0; r < kTaps; ++r) {
            const int y = top + r;
            const std::uint8_t* row = y >= 0 && y < src.rows ? src.ptr<std::uint8_t>(y) : nullptr;
            for (int c = 0; c < kTaps; ++c) {
                const int x = left + c;
                const int value = row && x >= 0 && x < src.cols ? row[x * cn + k] : border[k];
                sum += value * weights[r * kTaps + c];
            }
        }
        out[k] = roundWeightedSum(sum);
    }
}

// The part of the source the destination can reach, one plane per channel so that the eight taps of a
// row are eight neighbouring bytes. Splitting costs a pass over that part only, and each of its
// pixels is then read by some 64 samples.
struct SourcePlanes {
    cv::Rect area;  // in source pixels; empty: every sample takes the clipped path
    std::vector<cv::Mat> planes;

    // All 64 taps of the neighbourhood at (left, top) lie in `area`.
    bool holds(int left, int top) const
    {
        return area.width >= kTaps && area.height >= kTaps &&
               static_cast<unsigned>(left - area.x) <= static_cast<unsigned>(area.width - kTaps) &&
               static_cast<unsigned>(top - area.y) <= static_cast<unsigned>(area.height - kTaps);
    }
};

// The bounding box of the destination's corners mapped into the source, widened by the neighbourhood
// and a pixel for the fixed-point rounding. A sample the box misses by a rounding error still comes
// out right, through the clipped path.
cv::Rect reachedArea(const cv::Matx23d& inverse, cv::Size size, cv::Size source)
{
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(size.width, 0), cv::Point2d(0, size.height),
                                     cv::Point2d(size.width, size.height)}) {
        const double x = inverse(0, 0) * corner.x + inverse(0, 1) * corner.y + inverse(0, 2);
        const double y = inverse(1, 0) * corner.x + inverse(1, 1) * corner.y + inverse(1, 2);
        minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    if (!std::isfinite(minX + maxX + minY + maxY))
        return {};
    const auto clampedFloor = [](double v, int limit) {
        return static_cast<int>(std::floor(std::clamp(v, -16.0, limit + 16.0)));
    };
    const int x0 = std::max(clampedFloor(minX, source.width) - kTapsBefore - 2, 0);
    const int y0 = std::max(clampedFloor(minY, source.height) - kTapsBefore - 2, 0);
    const int x1 = std::min(clampedFloor(maxX, source.width) + kTaps - kTapsBefore + 2, source.width);
    const int y1 = std::min(clampedFloor(maxY, source.height) + kTaps - kTapsBefore + 2, source.height);
    return x1 > x0 && y1 > y0 ? cv::Rect(x0, y0, x1 - x0, y1 - y0) : cv::Rect();
}

SourcePlanes sourcePlanes(const cv::Mat& src, const cv::Matx23d& inverse, cv::Size size)
{
    SourcePlanes source;
    source.area = reachedArea(inverse, size, src.size());
    if (source.area.empty())
        return source;
    if (src.channels() == 1)
        source.planes.push_back(src(source.area));
    else
        cv::split(src(source.area), source.planes);
    return source;
}

// All taps inside: the same sum as sampleClipped, eight taps at a time.
void sampleInside(const SourcePlanes& source, int left, int top, const std::int16_t* weights, std::uint8_t* out)
{
    const int x = left - source.area.x;
    const int y = top - source.area.y;
#ifdef __SSE2__
    __m128i rowWeights[kTaps];
    for (int r = 0; r < kTaps; ++r)
        rowWeights[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(weights + r * kTaps));
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t k = 0; k < source.planes.size(); ++k) {
        const cv::Mat& plane = source.planes[k];
        const std::uint8_t* p = plane.ptr<std::uint8_t>(y) + x;
        __m128i sums = zero;
        for (int r = 0; r < kTaps; ++r, p += plane.step) {
            const __m128i pixels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            sums = _mm_add_epi32(sums, _mm_madd_epi16(pixels, rowWeights[r]));
        }
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
        out[k] = roundWeightedSum(_mm_cvtsi128_si32(sums));
    }
#else
    for (std::size_t k = 0; k < source.planes.size(); ++k) {
        const cv::Mat& plane = source.planes[k];
        int sum = 0;
        for (int r = 0; r < kTaps; ++r) {
            const std::uint8_t* p = plane.ptr<std::uint8_t>(y + r) + x;
            for (int c = 0; c < kTaps; ++c)
                sum += p[c] * weights[r * kTaps + c];
        }
        out[k] = roundWeightedSum(sum);
    }
#endif
}

// The destination-to-source map, inverted exactly as warpAffine inverts it.
cv::Matx23d inverted(const cv::Matx23d& m)
{
    double d = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    d = d != 0 ? 1. / d : 0;
    const double a11 = m(1, 1) * d;
    const double a12 = m(0, 1) * -d;
    const double a21 = m(1, 0) * -d;
    const double a22 = m(0, 0) * d;
    return {a11, a12, -a11 * m(0, 2) - a12 * m(1, 2), a21, a22, -a21 * m(0, 2) - a22 * m(1, 2)};
}

// OpenCV adds in 32 bits and lets the SIMD lanes wrap; so does this.
int wrappingSum(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

struct RowWarper {
    const cv::Mat& src;
    const SourcePlanes& source;
    const cv::Matx23d& inverse;
    const std::vector<int>& stepX;  // per destination column, the source step in 1/1024 pixel
    const std::vector<int>& stepY;
    const int* border;  // per channel, 0..255
    cv::Mat& dst;

    void operator()(const cv::Range& rows) const
    {
        const WeightTable& table = weightTable();
        const int cn = src.channels();
        const int half = kCoordinateScale / kFractions / 2;  // rounds to the nearest 1/32
        for (int y = rows.start; y < rows.end; ++y) {
            const int x0 = cv::saturate_cast<int>((inverse(0, 1) * y + inverse(0, 2)) * kCoordinateScale) + half;
            const int y0 = cv::saturate_cast<int>((inverse(1, 1) * y + inverse(1, 2)) * kCoordinateScale) + half;
            std::uint8_t* out = dst.ptr<std::uint8_t>(y);
            for (int x = 0; x < dst.cols; ++x, out += cn) {
                const int sx = wrappingSum(x0, stepX[x]) >> (kCoordinateBits - kFractionBits);
                const int sy = wrappingSum(y0, stepY[x]) >> (kCoordinateBits - kFractionBits);
                const int left = cv::saturate_cast<std::int16_t>(sx >> kFractionBits) - kTapsBefore;
                const int top = cv::saturate_cast<std::int16_t>(sy >> kFractionBits) - kTapsBefore;
                const std::int16_t* weights =
                    table.blocks[(sy & (kFractions - 1)) * kFractions + (sx & (kFractions - 1))].data();
                if (source.holds(left, top))
                    sampleInside(source, left, top, weights, out);
                else
                    sampleClipped(src, left, top, weights, border, out);
            }
        }
    }
};

}  // namespace

cv::Mat warpAffineLanczos(const cv::Mat& src, const cv::Matx23d& forward, cv::Size size, const cv::Scalar& border)
{
    if (src.empty() || src.dims != 2 || (src.type() != CV_8UC1 && src.type() != CV_8UC3)) {
        cv::Mat dst;
        cv::warpAffine(src, dst, cv::Mat(forward), size, cv::INTER_LANCZOS4, cv::BORDER_CONSTANT, border);
        return dst;
    }
    int borderBytes[3];
    for (int k = 0; k < 3; ++k)
        borderBytes[k] = cv::saturate_cast<std::uint8_t>(border[k]);
    // Not size.area(): the product of two ints may not fit one.
    if (size.width == 0 || size.height == 0)
        size = src.size();
    const cv::Matx23d inverse = inverted(forward);
    std::vector<int> stepX(size.width);
    std::vector<int> stepY(size.width);
    for (int x = 0; x < size.width; ++x) {
        stepX[x] = cv::saturate_cast<int>(inverse(0, 0) * x * kCoordinateScale);
        stepY[x] = cv::saturate_cast<int>(inverse(1, 0) * x * kCoordinateScale);
    }
    const SourcePlanes source = sourcePlanes(src, inverse, size);
    cv::Mat dst(size, src.type());
    cv::parallel_for_(cv::Range(0, size.height), RowWarper{src, source, inverse, stepX, stepY, borderBytes, dst},
                      static_cast<double>(dst.total()) / (1 << 16));
    return dst;
}

}  // namespace kadrello::render
