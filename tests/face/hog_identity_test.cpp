// Our HOG feature pyramid and tiled filtering against dlib's own (portable) code, value for value: the
// face search's turns, boxes and placements rest on every confidence being the same to the last bit.
#include "face/hog_avx2.h"
#include "face/hog_features.h"
#include "face/hog_filter.h"
#include "face/image_ops.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <filesystem>
#include <random>

namespace kadrello::face {
namespace {

using Planes = dlib::array<dlib::array2d<float>>;

const char* const kPortraits[] = {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                                  "/usr/share/doc/libdlib19.1/examples/faces/2008_001322.jpg",
                                  "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg"};

cv::Mat resizedTo(const cv::Mat& image, int cols, int rows) {
    cv::Mat out;
    cv::resize(image, out, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
    return out;
}

cv::Mat tilted(const cv::Mat& image, double degrees) {
    cv::Mat out;
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(image.cols / 2.0f, image.rows / 2.0f), degrees, 1.0);
    cv::warpAffine(image, out, turn, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

struct Case {
    std::string name;
    cv::Mat image;
};

// Sizes that reach every path: too small for a level, a single level, odd widths whose last pixels and
// columns fall outside the eight-wide blocks, the orientation trial's 2500 pixels; turned and tilted
// copies; a flat image (all gradients zero, ties everywhere) and noise (every channel and orientation).
std::vector<Case> imageTable() {
    std::vector<Case> cases;
    cases.push_back({"flat", cv::Mat(300, 221, CV_8UC3, cv::Scalar(30, 200, 90))});
    cv::Mat noise(257, 389, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(256));
    cases.push_back({"noise", noise});
    // Two channels changing alike: their gradients tie, and the blocks and single pixels break ties apart.
    cv::Mat ramps(203, 170, CV_8UC3);
    for (int y = 0; y < ramps.rows; ++y)
        for (int x = 0; x < ramps.cols; ++x) {
            const auto v = static_cast<uchar>((x * 7 + y * 3) % 256);
            ramps.at<cv::Vec3b>(y, x) = {v, v, static_cast<uchar>(255 - (x * 5) % 256)};
        }
    cases.push_back({"tied channels", ramps});
    for (const char* file : kPortraits) {
        const cv::Mat photo = cv::imread(file, cv::IMREAD_COLOR);
        if (photo.empty()) continue;
        const std::string stem = std::filesystem::path(file).stem().string();
        const double aspect = double(photo.rows) / photo.cols;
        for (int cols : {23, 70, 301, 999, 1707})
            cases.push_back({stem + " " + std::to_string(cols),
                             resizedTo(photo, cols, std::max(1, static_cast<int>(cols * aspect)))});
        cases.push_back({stem + " turned", turnQuarter(photo, 1)});
        cases.push_back({stem + " tilted", tilted(photo, 17)});
    }
    const cv::Mat astronaut = cv::imread(kPortraits[0], cv::IMREAD_COLOR);
    if (!astronaut.empty()) cases.push_back({"astronaut 2500", resizedTo(astronaut, 2500, 2500)});
    return cases;
}

// dlib's frontal detector's settings: 8-pixel cells, 10 x 10 filters, layers down to 64 pixels.
constexpr int kCell = 8, kFilter = 10, kMinLayer = 64;

TEST(HogFeatures, PyramidIsDlibsValueForValue) {
    if (!hog_avx2::available()) GTEST_SKIP() << "the processor has no AVX2";
    for (const Case& c : imageTable()) {
        SCOPED_TRACE(c.name);
        dlib::array<Planes> want;
        dlib::impl::create_fhog_pyramid<dlib::pyramid_down<6>>(dlib::cv_image<dlib::rgb_pixel>(c.image),
                                                               dlib::default_fhog_feature_extractor(), want, kCell,
                                                               kFilter, kFilter, kMinLayer, kMinLayer, 1000);
        std::size_t levels = 0;
        hog_features::forEachLevel(
            {c.image.data, c.image.rows, c.image.cols, static_cast<long>(c.image.step)}, want.size(),
            {kCell, kFilter, kFilter}, [&](unsigned long level, const hog_filter::Planes& planes) {
                ASSERT_EQ(level, levels++);
                ASSERT_EQ(want[level].size(), 31u);
                ASSERT_EQ(planes.rows, want[level][0].nr()) << "level " << level;
                ASSERT_EQ(planes.cols, want[level][0].nc()) << "level " << level;
                long differing = 0;
                for (int p = 0; p < 31; ++p)
                    for (long r = 0; r < planes.rows; ++r)
                        for (long col = 0; col < planes.cols; ++col)
                            if (planes.data[p][r * planes.stride + col] != want[level][p][r][col]) ++differing;
                EXPECT_EQ(differing, 0) << "level " << level;
            });
        EXPECT_EQ(levels, want.size());
    }
}

// dlib's filtering of one bank: each filter's response added to the sum in turn.
dlib::array2d<float> dlibResponse(const Planes& planes, const hog_filter::Bank& bank, dlib::rectangle& area) {
    dlib::array2d<float> sum, scratch;
    bool add = false;
    for (const auto& filter : bank.filters) {
        dlib::matrix<float, 0, 1> row = dlib::mat(filter.row), col = dlib::mat(filter.col);
        area = dlib::float_spatially_filter_image_separable(planes[filter.plane], sum, row, col, scratch, add);
        add = true;
    }
    return sum;
}

hog_filter::Bank randomBank(std::mt19937& random, int width, int height, int count) {
    std::normal_distribution<float> tap(0.0f, 0.3f);
    hog_filter::Bank bank;
    for (int i = 0; i < count; ++i) {
        hog_filter::SeparableFilter filter;
        filter.plane = static_cast<int>(random() % 31);
        for (int n = 0; n < width; ++n) filter.row.push_back(tap(random));
        for (int n = 0; n < height; ++n) filter.col.push_back(tap(random));
        bank.filters.push_back(filter);
    }
    return bank;
}

TEST(HogFilter, ResponsesAreDlibsValueForValue) {
    if (!hog_avx2::available()) GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 random(7);
    // The frontal detector's five banks, and banks of other filter sizes (odd, even, a single tap).
    std::vector<hog_filter::Bank> banks;
    const auto frontal = dlib::get_frontal_face_detector();
    for (unsigned d = 0; d < frontal.num_detectors(); ++d) {
        const auto& filters = frontal.get_processed_w(d).get_detect_argument();
        hog_filter::Bank bank;
        for (std::size_t p = 0; p < filters.row_filters.size(); ++p)
            for (std::size_t j = 0; j < filters.row_filters[p].size(); ++j)
                bank.filters.push_back({static_cast<int>(p),
                                        std::vector<float>(filters.row_filters[p][j].begin(), filters.row_filters[p][j].end()),
                                        std::vector<float>(filters.col_filters[p][j].begin(), filters.col_filters[p][j].end())});
        banks.push_back(bank);
    }
    banks.push_back(randomBank(random, 3, 5, 7));
    banks.push_back(randomBank(random, 2, 1, 3));
    banks.push_back(randomBank(random, 11, 4, 4));

    // Planes narrower than a block, between blocks and tiles, over several tiles, and with a tail of
    // single columns; values with zeros among them, as the features have.
    std::uniform_real_distribution<float> value(-0.2f, 1.0f);
    for (auto [rows, cols] : std::vector<std::pair<long, long>>{{15, 15}, {10, 16}, {23, 37}, {41, 75}, {100, 83}, {131, 219}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        Planes planes;
        planes.resize(31);
        std::vector<const float*> data;
        for (auto& plane : planes) {
            plane.set_size(rows, cols);
            for (auto& v : plane) v = std::max(0.0f, value(random));
            data.push_back(&plane[0][0]);
        }
        std::vector<hog_filter::Response> got;
        hog_filter::filterBanks({data.data(), rows, cols, cols}, banks, got);
        ASSERT_EQ(got.size(), banks.size());
        for (std::size_t b = 0; b < banks.size(); ++b) {
            dlib::rectangle area;
            const dlib::array2d<float> want = dlibResponse(planes, banks[b], area);
            ASSERT_EQ(got[b].left, area.left()) << "bank " << b;
            ASSERT_EQ(got[b].top, area.top()) << "bank " << b;
            ASSERT_EQ(got[b].right, area.right()) << "bank " << b;
            ASSERT_EQ(got[b].bottom, area.bottom()) << "bank " << b;
            long differing = 0;
            for (long r = area.top(); r <= area.bottom(); ++r)
                for (long c = area.left(); c <= area.right(); ++c)
                    if (got[b].row(r)[c] != want[r][c]) ++differing;
            EXPECT_EQ(differing, 0) << "bank " << b;
        }
    }
}

}  // namespace
}  // namespace kadrello::face
