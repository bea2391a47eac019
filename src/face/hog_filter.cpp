// Only the functions marked AVX2 use the wider instructions; everything else here (the standard
// library's templates above all) is built for every processor, so that no AVX2 instantiation can
// stand in for a portable one at link time. Built without fused multiply-add (see CMakeLists.txt):
// each product must be rounded before it is added, as in dlib's portable build.
#include "face/hog_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <optional>

#define KADRELLO_AVX2 __attribute__((target("avx2")))

namespace kadrello::face::hog_filter {
namespace {

// A tile of the response: its filtered rows need (rows + filter height - 1) x (columns + filter width
// - 1) floats of each of the 31 planes, about 660 kB for the frontal detector, which stay in the
// second-level cache while every filter of every bank runs over them. Each filter's row pass repeats
// the filter height - 1 rows it shares with the tile above (about 14 % more row filtering).
constexpr long kTileRows = 64;
constexpr long kTileColumns = 64;

// dlib filters eight columns at a time from the first filtered column; each block's sum over the
// filter taps runs in three partial sums (taps 0, 3, 6…; 1, 4, 7…; 2, 5, 8…, the taps left over going
// to the first), added as first + (second + third).
KADRELLO_AVX2 __attribute__((always_inline)) inline __m256 blockSum(const float* p, long step, const float* taps, int count) {
    __m256 first = _mm256_setzero_ps(), second = first, third = first;
    int n = 0;
    for (; n < count - 2; n += 3) {
        first = _mm256_add_ps(first, _mm256_mul_ps(_mm256_loadu_ps(p + n * step), _mm256_set1_ps(taps[n])));
        second = _mm256_add_ps(second, _mm256_mul_ps(_mm256_loadu_ps(p + (n + 1) * step), _mm256_set1_ps(taps[n + 1])));
        third = _mm256_add_ps(third, _mm256_mul_ps(_mm256_loadu_ps(p + (n + 2) * step), _mm256_set1_ps(taps[n + 2])));
    }
    for (; n < count; ++n)
        first = _mm256_add_ps(first, _mm256_mul_ps(_mm256_loadu_ps(p + n * step), _mm256_set1_ps(taps[n])));
    return _mm256_add_ps(first, _mm256_add_ps(second, third));
}

// The same sum with the tap count known and the taps already broadcast (kept in registers across the
// blocks of a row).
template <int Count>
KADRELLO_AVX2 __attribute__((always_inline)) inline __m256 blockSum(const float* p, long step, const __m256* taps) {
    __m256 first = _mm256_setzero_ps(), second = first, third = first;
    int n = 0;
    for (; n < Count - 2; n += 3) {
        first = _mm256_add_ps(first, _mm256_mul_ps(_mm256_loadu_ps(p + n * step), taps[n]));
        second = _mm256_add_ps(second, _mm256_mul_ps(_mm256_loadu_ps(p + (n + 1) * step), taps[n + 1]));
        third = _mm256_add_ps(third, _mm256_mul_ps(_mm256_loadu_ps(p + (n + 2) * step), taps[n + 2]));
    }
    for (; n < Count; ++n) first = _mm256_add_ps(first, _mm256_mul_ps(_mm256_loadu_ps(p + n * step), taps[n]));
    return _mm256_add_ps(first, _mm256_add_ps(second, third));
}

// The columns after the last whole block: one running sum, tap by tap.
inline float runningSum(const float* p, long step, const float* taps, int count) {
    float sum = 0;
    for (int n = 0; n < count; ++n) sum += p[n * step] * taps[n];
    return sum;
}

// Where a bank filters: response rows [firstRow, lastRow) and columns [firstCol, lastCol), the columns
// up to blocksEnd in dlib's whole blocks.
struct Area {
    long firstRow = 0, lastRow = 0, firstCol = 0, lastCol = 0, blocksEnd = 0;
    bool empty() const { return lastRow <= firstRow || lastCol <= firstCol; }
};

Area areaOf(const Planes& planes, const Bank& bank) {
    const long width = static_cast<long>(bank.filters.front().row.size());
    const long height = static_cast<long>(bank.filters.front().col.size());
    Area area;
    area.firstRow = height / 2;
    area.firstCol = width / 2;
    area.lastRow = planes.rows - (height - 1) / 2;
    area.lastCol = planes.cols - (width - 1) / 2;
    area.blocksEnd = area.firstCol + std::max(0L, area.lastCol - area.firstCol) / 8 * 8;
    return area;
}

// One tile of a bank's response: rows [top, bottom), columns [left, right).
struct Tile {
    long top, bottom, left, right, blocksEnd;
};

// The frontal detector's filters are ten taps long; with the length known, the compiler unrolls the
// sums completely.
constexpr int kCommonTaps = 10;

// Row filter over the plane rows the tile's column filter reads; response column c reads the plane
// from column c - firstCol on, response row r from plane row r - firstRow on.
template <int FixedTaps>
KADRELLO_AVX2 void rowPassWith(const Planes& planes, const SeparableFilter& filter, const Area& area, const Tile& tile,
                               float* scratch) {
    const int count = FixedTaps > 0 ? FixedTaps : static_cast<int>(filter.row.size());
    const float* taps = filter.row.data();
    __m256 broadcast[FixedTaps > 0 ? FixedTaps : 1];
    for (int n = 0; n < FixedTaps; ++n) broadcast[n] = _mm256_set1_ps(taps[n]);
    const float* plane = planes.data[filter.plane];
    const long rows = tile.bottom - tile.top + static_cast<long>(filter.col.size()) - 1;
    for (long i = 0; i < rows; ++i) {
        const float* in = plane + (tile.top - area.firstRow + i) * planes.stride - area.firstCol;
        float* out = scratch + i * kTileColumns - tile.left;
        long c = tile.left;
        for (; c < tile.blocksEnd; c += 8) {
            if constexpr (FixedTaps > 0)
                _mm256_storeu_ps(out + c, blockSum<FixedTaps>(in + c, 1, broadcast));
            else
                _mm256_storeu_ps(out + c, blockSum(in + c, 1, taps, count));
        }
        for (; c < tile.right; ++c) out[c] = runningSum(in + c, 1, taps, count);
    }
}

KADRELLO_AVX2 void rowPass(const Planes& planes, const SeparableFilter& filter, const Area& area, const Tile& tile,
                           float* scratch) {
    if (filter.row.size() == kCommonTaps)
        rowPassWith<kCommonTaps>(planes, filter, area, tile, scratch);
    else
        rowPassWith<0>(planes, filter, area, tile, scratch);
}

// Column filter down the scratch into the tile's response rows; the first filter of a bank writes, the
// others add (response + filtered, as dlib adds).
template <int FixedTaps>
KADRELLO_AVX2 void columnPassWith(const float* scratch, const std::vector<float>& taps, const Tile& tile, bool add,
                                  Response& response) {
    const int count = FixedTaps > 0 ? FixedTaps : static_cast<int>(taps.size());
    __m256 broadcast[FixedTaps > 0 ? FixedTaps : 1];
    for (int n = 0; n < FixedTaps; ++n) broadcast[n] = _mm256_set1_ps(taps[n]);
    float* values = response.values.data();
    for (long r = tile.top; r < tile.bottom; ++r) {
        const float* in = scratch + (r - tile.top) * kTileColumns - tile.left;
        float* out = values + r * response.cols;
        long c = tile.left;
        for (; c < tile.blocksEnd; c += 8) {
            __m256 sum;
            if constexpr (FixedTaps > 0)
                sum = blockSum<FixedTaps>(in + c, kTileColumns, broadcast);
            else
                sum = blockSum(in + c, kTileColumns, taps.data(), count);
            if (add) sum = _mm256_add_ps(sum, _mm256_loadu_ps(out + c));
            _mm256_storeu_ps(out + c, sum);
        }
        for (; c < tile.right; ++c) {
            const float sum = runningSum(in + c, kTileColumns, taps.data(), count);
            out[c] = add ? out[c] + sum : sum;
        }
    }
}

KADRELLO_AVX2 void columnPass(const float* scratch, const std::vector<float>& taps, const Tile& tile, bool add,
                              Response& response) {
    if (taps.size() == kCommonTaps)
        columnPassWith<kCommonTaps>(scratch, taps, tile, add, response);
    else
        columnPassWith<0>(scratch, taps, tile, add, response);
}

// Prepares a bank's response for its area, which it returns; nothing when the bank filters nothing on
// these planes.
std::optional<Area> prepare(const Planes& planes, const Bank& bank, Response& response) {
    response.cols = planes.cols;
    response.top = response.left = 0;
    response.bottom = response.right = -1;
    if (bank.filters.empty() || planes.rows == 0 || planes.cols == 0) return std::nullopt;
    const Area area = areaOf(planes, bank);
    response.top = area.firstRow;
    response.left = area.firstCol;
    response.bottom = area.lastRow - 1;
    response.right = area.lastCol - 1;
    if (area.empty()) return std::nullopt;
    response.values.resize(static_cast<std::size_t>(planes.rows * planes.cols));
    return area;
}

}  // namespace

void filterBanks(const Planes& planes, const std::vector<Bank>& banks, std::vector<Response>& responses) {
    responses.resize(banks.size());
    std::vector<std::optional<Area>> areas(banks.size());
    long maxHeight = 0, tileRowCount = 0, tileColumnCount = 0;
    for (std::size_t b = 0; b < banks.size(); ++b) {
        areas[b] = prepare(planes, banks[b], responses[b]);
        if (!areas[b]) continue;
        maxHeight = std::max(maxHeight, static_cast<long>(banks[b].filters.front().col.size()));
        tileRowCount = std::max(tileRowCount, (areas[b]->lastRow - areas[b]->firstRow + kTileRows - 1) / kTileRows);
        tileColumnCount =
            std::max(tileColumnCount, (areas[b]->lastCol - areas[b]->firstCol + kTileColumns - 1) / kTileColumns);
    }
    thread_local std::vector<float> scratch;
    scratch.resize(static_cast<std::size_t>((kTileRows + maxHeight) * kTileColumns));

    // Tile by tile, every bank: the tile's part of the planes is read from memory once.
    for (long tr = 0; tr < tileRowCount; ++tr)
        for (long tc = 0; tc < tileColumnCount; ++tc)
            for (std::size_t b = 0; b < banks.size(); ++b) {
                if (!areas[b]) continue;
                const Area& area = *areas[b];
                Tile tile;
                tile.top = area.firstRow + tr * kTileRows;
                tile.left = area.firstCol + tc * kTileColumns;
                if (tile.top >= area.lastRow || tile.left >= area.lastCol) continue;
                tile.bottom = std::min(tile.top + kTileRows, area.lastRow);
                tile.right = std::min(tile.left + kTileColumns, area.lastCol);
                tile.blocksEnd = std::clamp(area.blocksEnd, tile.left, tile.right);
                bool add = false;
                for (const SeparableFilter& filter : banks[b].filters) {
                    rowPass(planes, filter, area, tile, scratch.data());
                    columnPass(scratch.data(), filter.col, tile, add, responses[b]);
                    add = true;
                }
            }
}

}  // namespace kadrello::face::hog_filter
