#include "render/sharpen.h"

#include <cstdint>

#include <opencv2/core.hpp>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kadrello::render {
namespace {

std::uint8_t clipAndTruncate(double value) {
    if (!(value > 0.0)) return 0;  // NaN too
    if (value >= 255.0) return 255;
    return static_cast<std::uint8_t>(value);
}

// The value at index i of `row`, whose left and right neighbours are at the indices `left` and `right`.
std::uint8_t sharpenedValue(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, int i,
                            int left, int right, double k) {
    const int bracket = 4 * row[i] - (above[i] + below[i] + row[left] + row[right]);
    return clipAndTruncate(static_cast<double>(row[i]) + k * static_cast<double>(bracket));
}

// Mirrored at the edges without repeating the edge pixel; a single row or column is its own neighbour.
int mirrored(int i, int n) {
    if (n == 1) return 0;
    return i < 0 ? 1 : i >= n ? n - 2 : i;
}

#ifdef __SSE2__
// Eight values of a row at a time from `begin` on, with sharpenedValue's double arithmetic: k times the bracket plus
// the value, clipped to 0 … 255 (NaN to 0, as !(value > 0) does) and truncated. Returns where it
// stopped, before `end`.
int sharpenByEights(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below,
                    std::uint8_t* out, int begin, int end, int channels, double k)
{
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const __m128d strength = _mm_set1_pd(k);
    const __m128d lowest = _mm_setzero_pd();
    const __m128d highest = _mm_set1_pd(255.0);
    // The lower two 32-bit values and brackets.
    const auto sharpenTwo = [&](__m128i values, __m128i brackets) {
        const __m128d v = _mm_add_pd(_mm_cvtepi32_pd(values), _mm_mul_pd(strength, _mm_cvtepi32_pd(brackets)));
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, lowest), highest));
    };
    const auto sharpenFour = [&](__m128i values, __m128i brackets) {
        return _mm_unpacklo_epi64(sharpenTwo(values, brackets),
                                  sharpenTwo(_mm_srli_si128(values, 8), _mm_srli_si128(brackets, 8)));
    };
    int i = begin;
    for (; i + 8 <= end; i += 8) {
        const __m128i v = load(row + i);
        const __m128i neighbours = _mm_add_epi16(_mm_add_epi16(load(above + i), load(below + i)),
                                                 _mm_add_epi16(load(row + i - channels), load(row + i + channels)));
        const __m128i bracket = _mm_sub_epi16(_mm_slli_epi16(v, 2), neighbours);  // -1020 … 1020
        const __m128i low = sharpenFour(_mm_unpacklo_epi16(v, zero), _mm_srai_epi32(_mm_unpacklo_epi16(bracket, bracket), 16));
        const __m128i high = sharpenFour(_mm_unpackhi_epi16(v, zero), _mm_srai_epi32(_mm_unpackhi_epi16(bracket, bracket), 16));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_packs_epi32(low, high), zero));
    }
    return i;
}
#endif

}  // namespace

// The kernel (0, −k, 0), (−k, 1 + 4k, −k), (0, −k, 0) is applied as v + k·(4v − sum of the four
// neighbours). Summed term by term in floating point, the kernel leaves a flat area of 77 at
// 76.99999999999999 for k = 0.13, which the truncation turns into 76; in this form the bracket is exact
// for whole-number pixels, so flat areas keep their value for every k.
//
// The preview sharpens on every slider step: the inside of a row goes eight values at a time, and the
// mirrored edge is read in place rather than from a framed copy.
cv::Mat sharpen_laplacian_4neighbor(const cv::Mat& thisPartImg, double k) {
    CV_Assert(thisPartImg.depth() == CV_8U);
    const int channels = thisPartImg.channels();
    const int cols = thisPartImg.cols;
    const int rowValues = cols * channels;
    cv::Mat sharpened(thisPartImg.size(), CV_8UC(channels));
    for (int y = 0; y < thisPartImg.rows; ++y) {
        const std::uint8_t* above = thisPartImg.ptr<std::uint8_t>(mirrored(y - 1, thisPartImg.rows));
        const std::uint8_t* row = thisPartImg.ptr<std::uint8_t>(y);
        const std::uint8_t* below = thisPartImg.ptr<std::uint8_t>(mirrored(y + 1, thisPartImg.rows));
        std::uint8_t* out = sharpened.ptr<std::uint8_t>(y);
        for (const int x : {0, cols - 1})
            for (int c = 0; c < channels; ++c) {
                const int i = x * channels + c;
                out[i] = sharpenedValue(above, row, below, i, mirrored(x - 1, cols) * channels + c,
                                        mirrored(x + 1, cols) * channels + c, k);
            }
        int i = channels;
#ifdef __SSE2__
        i = sharpenByEights(above, row, below, out, i, rowValues - channels, channels, k);
#endif
        for (; i < rowValues - channels; ++i)
            out[i] = sharpenedValue(above, row, below, i, i - channels, i + channels, k);
    }
    return sharpened;
}

}  // namespace kadrello::render
