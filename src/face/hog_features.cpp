// Only the functions marked AVX2 use the wider instructions; everything else here (the standard
// library's templates above all) is built for every processor, so that no AVX2 instantiation can
// stand in for a portable one at link time. Built without fused multiply-add (see CMakeLists.txt):
// each product must be rounded before it is added, as in dlib's portable build.
//
// Where dlib's portable build handles eight (or four) pixels at a time and the pixels left over one by
// one, the two paths differ in the last bits (the order of a product, which channel wins a tie), so
// the same split is kept here: "block" code for dlib's blocks, "single" code for the rest.
#include "face/hog_features.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#define KADRELLO_AVX2 __attribute__((target("avx2")))

namespace kadrello::face::hog_features {
namespace {

constexpr int kPlanes = 31;
constexpr int kOrientations = 18;

// The nine gradient directions dlib snaps to (and their opposites, 9…17).
constexpr float kDirectionX[9] = {1.0000f, 0.9397f, 0.7660f, 0.500f, 0.1736f, -0.1736f, -0.5000f, -0.7660f, -0.9397f};
constexpr float kDirectionY[9] = {0.0000f, 0.3420f, 0.6428f, 0.8660f, 0.9848f, 0.9848f, 0.8660f, 0.6428f, 0.3420f};

// A gradient's orientation: the direction (or opposite, 9…17) with the largest dot product, the
// earlier one where two are equal, 0 for a zero gradient; dlib's blocks and its single pixels decide it
// alike. The gradient's components are differences of bytes, so every answer is looked up in a table
// made once with dlib's float arithmetic.
constexpr int kGradientRange = 511;  // -255…255

int snapOrientation(int gx, int gy) {
    float best = 0;
    int orientation = 0;
    for (int o = 0; o < 9; ++o) {
        const float dot = kDirectionX[o] * float(gx) + kDirectionY[o] * float(gy);
        if (dot > best) {
            best = dot;
            orientation = o;
        } else if (-dot > best) {
            best = -dot;
            orientation = o + 9;
        }
    }
    return orientation;
}

const std::uint8_t* orientationTable() {
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(kGradientRange * kGradientRange);
        for (int gy = -255; gy <= 255; ++gy)
            for (int gx = -255; gx <= 255; ++gx)
                t[(gy + 255) * kGradientRange + gx + 255] = static_cast<std::uint8_t>(snapOrientation(gx, gy));
        return t;
    }();
    return table.data();
}

// One level's 31 feature planes, each rows x cols floats, with dlib's zero border for the filters.
struct Level {
    std::vector<float> values;
    std::vector<const float*> planePointers;
    long rows = 0, cols = 0;
    hog_filter::Planes planes() const { return {planePointers.data(), rows, cols, cols}; }
};

struct OwnedImage {
    std::vector<std::uint8_t> bytes;
    long rows = 0, cols = 0;
    Image view() const { return {bytes.data(), rows, cols, cols * 3}; }
};

// ---------------------------------------------------------------------------------------------------
// The 5/6 shrink: dlib's bilinear resize of an RGB image.

// Where each output column samples the input; the same for every row.
struct SampleColumns {
    long blockEnd = 0;                  // columns before it in dlib's four-column float blocks
    std::vector<int> left;              // block columns: left input column (right = left + 1)
    std::vector<float> frac, inverse;   // block columns: weight of the right column and 1 - that
    std::vector<long> singleLeft, singleRight;  // the columns after: sampled in double precision
    std::vector<double> singleFrac;
};

// dlib steps four float positions by four times the scale from block to block, so the positions drift
// from the exact ones; they are replayed here the same way.
SampleColumns sampleColumns(long inCols, long outCols) {
    SampleColumns columns;
    const double scale = (inCols - 1) / static_cast<double>(std::max<long>(outCols - 1, 1));
    const double start = -4 * scale;
    float position[4] = {static_cast<float>(start), static_cast<float>(start + scale),
                         static_cast<float>(start + 2 * scale), static_cast<float>(start + 3 * scale)};
    const float step = static_cast<float>(4 * scale);
    long c = 0;
    for (;; c += 4) {
        int left[4];
        float frac[4];
        for (int j = 0; j < 4; ++j) {
            position[j] += step;
            left[j] = static_cast<int>(position[j]);
            frac[j] = position[j] - static_cast<float>(left[j]);
        }
        if (left[3] + 1 >= inCols || c + 4 > outCols) break;
        for (int j = 0; j < 4; ++j) {
            columns.left.push_back(left[j]);
            columns.frac.push_back(frac[j]);
            columns.inverse.push_back(1.0f - frac[j]);
        }
    }
    columns.blockEnd = c;
    double x = -scale + static_cast<double>(c) * scale;
    for (; c < outCols; ++c) {
        x += scale;
        const long left = static_cast<long>(std::floor(x));
        columns.singleLeft.push_back(left);
        columns.singleRight.push_back(std::min(left + 1, inCols - 1));
        columns.singleFrac.push_back(x - static_cast<double>(left));
    }
    return columns;
}

struct RowWeights {
    float top, bottom;  // dlib's 1 - tb_frac and tb_frac, as floats
};

// One input row sampled at the block columns' left and right input columns, as floats, channel by
// channel: each input row serves as the lower row of one output row and the upper row of the next, so
// it is sampled once for both.
struct SampledRow {
    long index = -1;                  // the input row, -1 before the first
    std::vector<float> values;        // 6 runs of blockEnd floats: left R G B, right R G B
    const float* left(int channel, long blockEnd) const { return values.data() + channel * blockEnd; }
    const float* right(int channel, long blockEnd) const { return values.data() + (3 + channel) * blockEnd; }
};

KADRELLO_AVX2 void sampleRow(const std::uint8_t* row, long inCols, const SampleColumns& columns, SampledRow& sampled) {
    const long n = columns.blockEnd;
    sampled.values.resize(static_cast<std::size_t>(6 * n));
    float* out = sampled.values.data();
    long c = 0;
    // Four bytes gathered per pixel; a pixel in the input's last column would read a byte past the row.
    for (; c + 8 <= n && columns.left[c + 7] + 1 < inCols - 1; c += 8) {
        const __m256i leftBytes = _mm256_mullo_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.left.data() + c)), _mm256_set1_epi32(3));
        const __m256i pixels[2] = {
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), leftBytes, 1),
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), _mm256_add_epi32(leftBytes, _mm256_set1_epi32(3)), 1)};
        for (int side = 0; side < 2; ++side)
            for (int ch = 0; ch < 3; ++ch)
                _mm256_storeu_ps(out + (side * 3 + ch) * n + c,
                                 _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(pixels[side], 8 * ch),
                                                                     _mm256_set1_epi32(0xff))));
    }
    for (; c < n; ++c)
        for (int ch = 0; ch < 3; ++ch) {
            out[ch * n + c] = row[columns.left[c] * 3 + ch];
            out[(3 + ch) * n + c] = row[(columns.left[c] + 1) * 3 + ch];
        }
}

const SampledRow& sampledRow(const Image& in, long index, const SampleColumns& columns, SampledRow (&cache)[2]) {
    for (const SampledRow& row : cache)
        if (row.index == index) return row;
    // Replace the row of the lower index: rows are asked for in increasing order.
    SampledRow& slot = cache[0].index < cache[1].index ? cache[0] : cache[1];
    sampleRow(in.data + index * in.stride, in.cols, columns, slot);
    slot.index = index;
    return slot;
}

// dlib's blocks: per column and channel ((tl * top-left + tr * top-right) + bl * bottom-left) + br *
// bottom-right in floats, each weight the product of a row weight and a column weight, truncated.
KADRELLO_AVX2 void shrinkBlocks(const SampledRow& top, const SampledRow& bottom, const SampleColumns& columns,
                                RowWeights weights, std::uint8_t* out) {
    const long n = columns.blockEnd;
    const __m256 wTop = _mm256_set1_ps(weights.top), wBottom = _mm256_set1_ps(weights.bottom);
    long c = 0;
    for (; c + 8 <= n; c += 8) {
        const __m256 frac = _mm256_loadu_ps(columns.frac.data() + c);
        const __m256 inverse = _mm256_loadu_ps(columns.inverse.data() + c);
        const __m256 tlw = _mm256_mul_ps(wTop, inverse), trw = _mm256_mul_ps(wTop, frac);
        const __m256 blw = _mm256_mul_ps(wBottom, inverse), brw = _mm256_mul_ps(wBottom, frac);
        __m256i packed = _mm256_setzero_si256();
        for (int ch = 0; ch < 3; ++ch) {
            __m256 value = _mm256_mul_ps(tlw, _mm256_loadu_ps(top.left(ch, n) + c));
            value = _mm256_add_ps(value, _mm256_mul_ps(trw, _mm256_loadu_ps(top.right(ch, n) + c)));
            value = _mm256_add_ps(value, _mm256_mul_ps(blw, _mm256_loadu_ps(bottom.left(ch, n) + c)));
            value = _mm256_add_ps(value, _mm256_mul_ps(brw, _mm256_loadu_ps(bottom.right(ch, n) + c)));
            const __m256i bytes = _mm256_and_si256(_mm256_cvttps_epi32(value), _mm256_set1_epi32(0xff));
            packed = _mm256_or_si256(packed, _mm256_slli_epi32(bytes, 8 * ch));
        }
        // Three bytes of each pixel's four, twelve per 128-bit half.
        const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                                 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        alignas(32) std::uint8_t bytes[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), _mm256_shuffle_epi8(packed, squeeze));
        std::memcpy(out + c * 3, bytes, 12);
        std::memcpy(out + c * 3 + 12, bytes + 16, 12);
    }
    for (; c < n; ++c) {
        const float tl = weights.top * columns.inverse[c], tr = weights.top * columns.frac[c];
        const float bl = weights.bottom * columns.inverse[c], br = weights.bottom * columns.frac[c];
        for (int ch = 0; ch < 3; ++ch) {
            const float value = tl * top.left(ch, n)[c] + tr * top.right(ch, n)[c] + bl * bottom.left(ch, n)[c] +
                                br * bottom.right(ch, n)[c];
            out[c * 3 + ch] = static_cast<std::uint8_t>(static_cast<int>(value));
        }
    }
}

// dlib's columns after the blocks, in double precision.
void shrinkSingles(const std::uint8_t* top, const std::uint8_t* bottom, const SampleColumns& columns, double tbFrac,
                   std::uint8_t* out) {
    long c = columns.blockEnd;
    for (std::size_t i = 0; i < columns.singleLeft.size(); ++i, ++c) {
        const double lr = columns.singleFrac[i];
        const long l = columns.singleLeft[i] * 3, r = columns.singleRight[i] * 3;
        for (int ch = 0; ch < 3; ++ch) {
            const double value = (1 - tbFrac) * ((1 - lr) * top[l + ch] + lr * top[r + ch]) +
                                 tbFrac * ((1 - lr) * bottom[l + ch] + lr * bottom[r + ch]);
            out[c * 3 + ch] = static_cast<std::uint8_t>(value);
        }
    }
}

void shrink(const Image& in, OwnedImage& out, SampledRow (&cache)[2]) {
    out.rows = (5 * in.rows) / 6;
    out.cols = (5 * in.cols) / 6;
    out.bytes.resize(static_cast<std::size_t>(out.rows * out.cols * 3));
    if (out.rows == 0 || out.cols == 0 || in.rows == 0 || in.cols == 0) return;
    const SampleColumns columns = sampleColumns(in.cols, out.cols);
    cache[0].index = cache[1].index = -1;
    const double scale = (in.rows - 1) / static_cast<double>(std::max<long>(out.rows - 1, 1));
    double y = -scale;
    for (long r = 0; r < out.rows; ++r) {
        y += scale;
        const long top = static_cast<long>(std::floor(y));
        const long bottom = std::min(top + 1, in.rows - 1);
        const double tbFrac = y - static_cast<double>(top);
        const RowWeights weights{static_cast<float>(1 - tbFrac), static_cast<float>(tbFrac)};
        std::uint8_t* row = out.bytes.data() + r * out.cols * 3;
        const SampledRow& sampledTop = sampledRow(in, top, columns, cache);
        const SampledRow& sampledBottom = sampledRow(in, bottom, columns, cache);
        shrinkBlocks(sampledTop, sampledBottom, columns, weights, row);
        shrinkSingles(in.data + top * in.stride, in.data + bottom * in.stride, columns, tbFrac, row);
    }
}

// ---------------------------------------------------------------------------------------------------
// Gradient histograms: each pixel's strongest-channel gradient, snapped to one of 18 orientations,
// votes its length into the four nearest cells (bilinear). Every cell's sums are added pixel by pixel
// in row order, as in dlib.

struct Histograms {
    std::vector<float> bins;  // (cellRows + 2) x (cellCols + 2) cells of 18 orientations
    long cellCols = 0;
    float* at(long r, long c) { return bins.data() + (r * (cellCols + 2) + c) * kOrientations; }
    const float* at(long r, long c) const { return bins.data() + (r * (cellCols + 2) + c) * kOrientations; }
};

struct RowVotes {
    int top;          // the upper cell row a pixel of this image row votes into (+1 for the border)
    float up, down;   // dlib's vy1 and vy0
};

// A pixel past dlib's blocks: the first channel wins a tie, and the weights multiply before the length.
void singlePixelVote(const std::uint8_t* above, const std::uint8_t* here, const std::uint8_t* below, long x,
                     int cellSize, RowVotes row, Histograms& hist) {
    int gx = 0, gy = 0;
    float len = -1;
    for (int ch = 0; ch < 3; ++ch) {
        const int dx = int(here[(x + 1) * 3 + ch]) - int(here[(x - 1) * 3 + ch]);
        const int dy = int(below[x * 3 + ch]) - int(above[x * 3 + ch]);
        const float l = float(dx) * float(dx) + float(dy) * float(dy);
        if (l > len) {
            len = l;
            gx = dx;
            gy = dy;
        }
    }
    const int orientation = orientationTable()[(gy + 255) * kGradientRange + gx + 255];
    const float v = std::sqrt(len);
    const float xp = static_cast<float>((static_cast<double>(x) + 0.5) / cellSize - 0.5);
    const int ixp = static_cast<int>(std::floor(xp));
    const float right = xp - static_cast<float>(ixp);
    const float left = static_cast<float>(1.0 - right);
    hist.at(row.top, ixp + 1)[orientation] += row.up * left * v;
    hist.at(row.top + 1, ixp + 1)[orientation] += row.down * left * v;
    hist.at(row.top, ixp + 2)[orientation] += row.up * right * v;
    hist.at(row.top + 1, ixp + 2)[orientation] += row.down * right * v;
}

// The last three image rows with their channels one after another (channel c of row y at
// ((y % 3) * 3 + c) * cols), so that eight neighbouring values of one channel load at once.
struct PlanarRows {
    std::vector<std::uint8_t> bytes;
    long cols = 0;
    const std::uint8_t* row(long y, int channel) const { return bytes.data() + ((y % 3) * 3 + channel) * cols; }
};

KADRELLO_AVX2 void splitChannels(const Image& image, long y, PlanarRows& planar) {
    // Sixteen pixels at a time: each channel's bytes picked out of the three 16-byte loads.
    alignas(16) std::int8_t pick[3][3][16];
    for (int c = 0; c < 3; ++c)
        for (int part = 0; part < 3; ++part)
            for (int i = 0; i < 16; ++i) {
                const int from = i * 3 + c - part * 16;
                pick[c][part][i] = static_cast<std::int8_t>(from >= 0 && from < 16 ? from : -1);
            }
    const std::uint8_t* in = image.data + y * image.stride;
    std::uint8_t* out[3];
    for (int c = 0; c < 3; ++c) out[c] = planar.bytes.data() + ((y % 3) * 3 + c) * planar.cols;
    long x = 0;
    for (; x + 16 <= image.cols; x += 16) {
        const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 3)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 3 + 16)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 3 + 32))};
        for (int c = 0; c < 3; ++c) {
            __m128i channel = _mm_setzero_si128();
            for (int part = 0; part < 3; ++part)
                channel = _mm_or_si128(channel, _mm_shuffle_epi8(parts[part], _mm_load_si128(reinterpret_cast<const __m128i*>(pick[c][part]))));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c] + x), channel);
        }
    }
    for (; x < image.cols; ++x)
        for (int c = 0; c < 3; ++c) out[c][x] = in[x * 3 + c];
}

KADRELLO_AVX2 inline __m256i channelBytes(const std::uint8_t* p) {
    // Eight neighbouring values of one channel, widened to 32 bits.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

KADRELLO_AVX2 inline __m256i lengthSquared(__m256i dx, __m256i dy) {
    return _mm256_add_epi32(_mm256_mullo_epi32(dx, dx), _mm256_mullo_epi32(dy, dy));
}

// Where the pixels of dlib's blocks vote horizontally, the same in every row: the left cell (+1 for
// the border) and the weights of it and of the cell to its right.
struct BlockColumns {
    std::vector<int> cell;
    std::vector<float> left, right;
};

void blockColumns(long visibleCols, int cellSize, BlockColumns& columns) {
    columns.cell.resize(static_cast<std::size_t>(std::max(visibleCols, 0L) + 8));
    columns.left.resize(columns.cell.size());
    columns.right.resize(columns.cell.size());
    for (long x = 1; x < visibleCols; ++x) {
        const float xp = (static_cast<float>(x) + 0.5f) / static_cast<float>(cellSize) + 0.5f;
        columns.cell[x] = static_cast<int>(xp);
        columns.right[x] = xp - static_cast<float>(columns.cell[x]);
        columns.left[x] = 1.0f - columns.right[x];
    }
}

// Eight pixels of one of dlib's blocks: a later channel wins a tie, and the length multiplies the
// horizontal weight first.
KADRELLO_AVX2 void blockVotes(const PlanarRows& planar, long y, long x, const BlockColumns& columns, RowVotes row,
                              Histograms& hist) {
    __m256i gx = _mm256_setzero_si256(), gy = gx, len = gx;
    for (int ch = 0; ch < 3; ++ch) {
        const std::uint8_t* here = planar.row(y, ch);
        const __m256i dx = _mm256_sub_epi32(channelBytes(here + x + 1), channelBytes(here + x - 1));
        const __m256i dy = _mm256_sub_epi32(channelBytes(planar.row(y + 1, ch) + x), channelBytes(planar.row(y - 1, ch) + x));
        const __m256i l = lengthSquared(dx, dy);
        if (ch == 0) {
            gx = dx, gy = dy, len = l;
        } else {
            // dlib keeps the earlier channel only where it is strictly longer.
            const __m256i keep = _mm256_cmpgt_epi32(len, l);
            gx = _mm256_blendv_epi8(dx, gx, keep);
            gy = _mm256_blendv_epi8(dy, gy, keep);
            len = _mm256_blendv_epi8(l, len, keep);
        }
    }
    // Eight pixels without any gradient (a flat backdrop) vote +0 everywhere, which changes no bin.
    if (_mm256_testz_si256(len, len)) return;
    const __m256i orientationAt = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_add_epi32(gy, _mm256_set1_epi32(255)), _mm256_set1_epi32(kGradientRange)),
        _mm256_add_epi32(gx, _mm256_set1_epi32(255)));
    const __m256 v = _mm256_sqrt_ps(_mm256_cvtepi32_ps(len));
    const __m256i ixp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.cell.data() + x));
    const __m256 left = _mm256_mul_ps(_mm256_loadu_ps(columns.left.data() + x), v);
    const __m256 rightV = _mm256_mul_ps(_mm256_loadu_ps(columns.right.data() + x), v);
    const __m256 up = _mm256_set1_ps(row.up), down = _mm256_set1_ps(row.down);
    alignas(32) float upLeft[8], downLeft[8], upRight[8], downRight[8];
    alignas(32) int cell[8], bin[8];
    _mm256_store_ps(upLeft, _mm256_mul_ps(up, left));
    _mm256_store_ps(downLeft, _mm256_mul_ps(down, left));
    _mm256_store_ps(upRight, _mm256_mul_ps(up, rightV));
    _mm256_store_ps(downRight, _mm256_mul_ps(down, rightV));
    _mm256_store_si256(reinterpret_cast<__m256i*>(cell), ixp);
    _mm256_store_si256(reinterpret_cast<__m256i*>(bin), orientationAt);
    const std::uint8_t* orientations = orientationTable();
    float* upper = hist.at(row.top, 0);
    float* lower = hist.at(row.top + 1, 0);
    for (int j = 0; j < 8; ++j) {
        const long at = static_cast<long>(cell[j]) * kOrientations + orientations[bin[j]];
        upper[at] += upLeft[j];
        lower[at] += downLeft[j];
        upper[at + kOrientations] += upRight[j];
        lower[at + kOrientations] += downRight[j];
    }
}

void voteGradients(const Image& image, int cellSize, long visibleRows, long visibleCols, PlanarRows& planar,
                   BlockColumns& columns, Histograms& hist) {
    blockColumns(visibleCols, cellSize, columns);
    planar.cols = image.cols;
    planar.bytes.resize(static_cast<std::size_t>(9 * image.cols));
    if (visibleRows > 1) {
        splitChannels(image, 0, planar);
        splitChannels(image, 1, planar);
    }
    for (long y = 1; y < visibleRows; ++y) {
        splitChannels(image, y + 1, planar);
        const float yp = static_cast<float>((static_cast<float>(y) + 0.5) / static_cast<float>(cellSize) - 0.5);
        const int iyp = static_cast<int>(std::floor(yp));
        const float down = yp - static_cast<float>(iyp);
        const RowVotes row{iyp + 1, static_cast<float>(1.0 - down), down};
        const std::uint8_t* above = image.data + (y - 1) * image.stride;
        const std::uint8_t* here = above + image.stride;
        const std::uint8_t* below = here + image.stride;
        long x = 1;
        for (; x < visibleCols - 7; x += 8) blockVotes(planar, y, x, columns, row, hist);
        for (; x < visibleCols; ++x) singlePixelVote(above, here, below, x, cellSize, row, hist);
    }
}

// ---------------------------------------------------------------------------------------------------
// Features: each cell's histogram normalised by the energy of the four 2 x 2 blocks around it.

// dlib's four-lane sum: (lane 0 + lane 2) + (lane 1 + lane 3).
KADRELLO_AVX2 inline float laneSum(__m128 v) {
    const __m128 pairs = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

struct BlockNorms {
    std::vector<float> clip, scale;  // per 2 x 2 block: dlib's nn and n
    long cols = 0;
    long at(long r, long c) const { return r * cols + c; }
};

void blockNorms(const Histograms& hist, long cellRows, long cellCols, std::vector<float>& energy, BlockNorms& norms) {
    energy.assign(static_cast<std::size_t>(cellRows * cellCols), 0.0f);
    for (long r = 0; r < cellRows; ++r)
        for (long c = 0; c < cellCols; ++c) {
            const float* h = hist.at(r + 1, c + 1);
            float& e = energy[r * cellCols + c];
            for (int o = 0; o < 9; ++o) e += (h[o] + h[o + 9]) * (h[o] + h[o + 9]);
        }
    const float eps = 0.0001f;
    norms.cols = cellCols - 1;
    norms.clip.resize(static_cast<std::size_t>((cellRows - 1) * (cellCols - 1)));
    norms.scale.resize(norms.clip.size());
    for (long r = 0; r + 1 < cellRows; ++r)
        for (long c = 0; c + 1 < cellCols; ++c) {
            const float* e0 = energy.data() + r * cellCols + c;
            const float* e1 = e0 + cellCols;
            const float clip = 0.2f * std::sqrt(e0[0] + e0[1] + e1[0] + e1[1] + eps);
            norms.clip[norms.at(r, c)] = clip;
            norms.scale[norms.at(r, c)] = 0.1f / clip;
        }
}

KADRELLO_AVX2 void cellFeatures(const float* h, __m128 clip, __m128 scale, float* out, long planeSize) {
    __m128 texture = _mm_setzero_ps();
    for (int o = 0; o < 18; o += 3) {
        const __m128 h0 = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o]), clip), scale);
        const __m128 h1 = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o + 1]), clip), scale);
        const __m128 h2 = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o + 2]), clip), scale);
        out[o * planeSize] = laneSum(h0);
        out[(o + 1) * planeSize] = laneSum(h1);
        out[(o + 2) * planeSize] = laneSum(h2);
        texture = _mm_add_ps(texture, _mm_add_ps(_mm_add_ps(h0, h1), h2));
    }
    texture = _mm_mul_ps(texture, _mm_set1_ps(static_cast<float>(2 * 0.2357)));
    for (int o = 0; o < 9; ++o) {
        const __m128 both = _mm_mul_ps(_mm_min_ps(_mm_set1_ps(h[o] + h[o + 9]), clip), scale);
        out[(18 + o) * planeSize] = laneSum(both);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, texture);
    for (int k = 0; k < 4; ++k) out[(27 + k) * planeSize] = lanes[k];
}

void writeFeatures(const Histograms& hist, const BlockNorms& norms, long hogRows, long hogCols, const Settings& settings,
                   Level& level) {
    const long planeSize = level.rows * level.cols;
    const long top = (settings.filterRows - 1) / 2, left = (settings.filterCols - 1) / 2;
    for (long y = 0; y < hogRows; ++y)
        for (long x = 0; x < hogCols; ++x) {
            // The four blocks of dlib's lanes: below right, above right, below left, above left.
            const long blocks[4] = {norms.at(y + 1, x + 1), norms.at(y, x + 1), norms.at(y + 1, x), norms.at(y, x)};
            const __m128 clip = _mm_setr_ps(norms.clip[blocks[0]], norms.clip[blocks[1]], norms.clip[blocks[2]],
                                            norms.clip[blocks[3]]);
            const __m128 scale = _mm_setr_ps(norms.scale[blocks[0]], norms.scale[blocks[1]], norms.scale[blocks[2]],
                                             norms.scale[blocks[3]]);
            cellFeatures(hist.at(y + 2, x + 2), clip, scale, level.values.data() + (y + top) * level.cols + x + left,
                         planeSize);
        }
}

void emptyLevel(Level& level) {
    level.rows = level.cols = 0;
    level.values.clear();
    level.planePointers.assign(kPlanes, nullptr);
}

// The buffers of one pyramid, reused from level to level.
struct Workspace {
    OwnedImage shrunk, next;
    SampledRow sampled[2];
    PlanarRows planar;
    BlockColumns columns;
    Histograms hist;
    std::vector<float> energy;
    BlockNorms norms;
    Level level;
};

void extract(const Image& image, const Settings& settings, Workspace& work) {
    Histograms& hist = work.hist;
    Level& level = work.level;
    const int cell = settings.cellSize;
    const long cellRows = static_cast<long>(static_cast<float>(image.rows) / static_cast<float>(cell) + 0.5);
    const long cellCols = static_cast<long>(static_cast<float>(image.cols) / static_cast<float>(cell) + 0.5);
    const long hogRows = std::max(cellRows - 2, 0L), hogCols = std::max(cellCols - 2, 0L);
    if (hogRows == 0 || hogCols == 0) return emptyLevel(level);

    hist.cellCols = cellCols;
    hist.bins.assign(static_cast<std::size_t>((cellRows + 2) * (cellCols + 2) * kOrientations), 0.0f);
    const long visibleRows = std::min(cellRows * cell, image.rows) - 1;
    const long visibleCols = std::min(cellCols * cell, image.cols) - 1;
    voteGradients(image, cell, visibleRows, visibleCols, work.planar, work.columns, hist);
    blockNorms(hist, cellRows, cellCols, work.energy, work.norms);

    level.rows = hogRows + settings.filterRows - 1;
    level.cols = hogCols + settings.filterCols - 1;
    level.values.assign(static_cast<std::size_t>(kPlanes * level.rows * level.cols), 0.0f);
    level.planePointers.resize(kPlanes);
    for (int p = 0; p < kPlanes; ++p) level.planePointers[p] = level.values.data() + p * level.rows * level.cols;
    writeFeatures(hist, work.norms, hogRows, hogCols, settings, level);
}

}  // namespace

void forEachLevel(const Image& image, unsigned long levels, const Settings& settings,
                  const std::function<void(unsigned long, const hog_filter::Planes&)>& use) {
    if (levels == 0) return;
    Workspace work;
    extract(image, settings, work);
    use(0, work.level.planes());
    Image source = image;
    for (unsigned long l = 1; l < levels; ++l) {
        shrink(source, work.next, work.sampled);
        std::swap(work.shrunk, work.next);
        source = work.shrunk.view();
        extract(source, settings, work);
        use(l, work.level.planes());
    }
}

}  // namespace kadrello::face::hog_features
