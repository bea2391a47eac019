#pragma once
// The separable filtering of a HOG detector's feature planes, done in tiles so that the planes, the
// row-filtered scratch and the responses of all detectors stay in the processor's caches, and with
// eight-float AVX2 vectors. Every response value is summed with the same operations in the same order
// as dlib's float_spatially_filter_image_separable (eight-column blocks from the first filtered column,
// three interleaved partial sums per block, one running sum in the columns after the last block), so
// the responses are the same to the last bit. Runs only where hog_avx2::available(). Free of dlib's
// headers: see hog_avx2.cpp.
#include <cstddef>
#include <vector>

namespace kadrello::face::hog_filter {

struct SeparableFilter {
    int plane = 0;           // the feature plane it reads
    std::vector<float> row;  // applied along each row first
    std::vector<float> col;  // then down each column of that result
};

// One detector's filters, in the order dlib adds their responses; every row filter of a bank has one
// length and every column filter another (a detector's filters are all the size of its window).
struct Bank {
    std::vector<SeparableFilter> filters;
};

// The feature planes of one pyramid level: `rows` x `cols` floats each, rows `stride` floats apart.
struct Planes {
    const float* const* data = nullptr;
    long rows = 0, cols = 0, stride = 0;
};

// One bank's response over a level: `values` holds rows x cols floats; only the area inside
// [top, bottom] x [left, right] is computed (the area dlib scans for detections); empty when
// bottom < top.
struct Response {
    std::vector<float> values;
    long cols = 0;
    long top = 0, left = 0, bottom = -1, right = -1;
    const float* row(long r) const { return values.data() + r * cols; }
};

// Filters the planes with every bank; `responses` gets one entry per bank. Buffers are reused from
// call to call on the same thread.
void filterBanks(const Planes& planes, const std::vector<Bank>& banks, std::vector<Response>& responses);

}  // namespace kadrello::face::hog_filter
