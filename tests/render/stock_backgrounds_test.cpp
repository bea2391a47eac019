// The stock backgrounds: offered from their headers, decoded when asked for, kept within a bound.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "render/stock_backgrounds.h"
#include "support/codec_fixtures.h"
#include "support/test_support.h"

namespace kadrello::render {
namespace {

namespace fs = std::filesystem;

// The extension picks OpenCV's codec; the bytes go into a string because the file writer and the
// PNG helpers work with strings.
std::string encoded(const std::string& extension, const cv::Mat& image)
{
    std::vector<uchar> bytes;
    cv::imencode(extension, image, bytes);
    return {bytes.begin(), bytes.end()};
}

// Left half one colour, right half another.
cv::Mat halves(int width, int height, cv::Scalar left, cv::Scalar right)
{
    // cv::Mat takes rows first. The whole image starts in the right colour and the left columns
    // are then painted over, so an odd width gives the spare column to the right: 4097 splits into
    // 2048 and 2049.
    cv::Mat image(height, width, CV_8UC3, right);
    image.colRange(0, width / 2).setTo(left);
    return image;
}

// A PNG whose header states `width` × `height`, with no picture data after it.
std::string headerOnlyPng(std::uint32_t width, std::uint32_t height)
{
    // PNG stores numbers with the high byte first, so 20000 becomes 00 00 4E 20.
    std::string header;
    for (std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>((value >> shift) & 0xFF);
    // The length is passed because the literal holds zero bytes, at which a plain conversion to
    // string would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + test::pngChunk("IHDR", header) + test::pngChunk("IEND", "");
}

TEST(StockBackgrounds, AnImageWithinTheBoundIsKeptAsItIsAndALargerOneAveragedDown)
{
    const cv::Mat small = halves(400, 300, {10, 20, 30}, {200, 100, 0});
    // Equal data pointers show that the pixels were not copied.
    EXPECT_EQ(withinStockBound(small).data, small.data);

    const struct {
        int width, height;
    } sizes[] = {{5000, 4000}, {40000, 800}, {4097, 4096}};
    for (const auto& size : sizes) {
        const cv::Mat large = halves(size.width, size.height, {10, 20, 30}, {200, 100, 0});
        const cv::Mat reduced = withinStockBound(large);
        const double ratio = static_cast<double>(size.width) / size.height;
        // One factor is widened to 64 bits first, so the product cannot overflow an int.
        EXPECT_LE(static_cast<std::int64_t>(reduced.cols) * reduced.rows, kMaxStockBackgroundPixels) << size.width;
        EXPECT_GT(static_cast<std::int64_t>(reduced.cols + 1) * (reduced.rows + 1), kMaxStockBackgroundPixels)
            << "no smaller than it needs to be";
        // Rounding by one row shifts the quotient by about ratio / rows, which makes up most of
        // the tolerance.
        EXPECT_NEAR(static_cast<double>(reduced.cols) / reduced.rows, ratio, ratio / reduced.rows + 1.0 / reduced.cols);
        // Sampled near the outer edges, well away from the seam in the middle where averaging
        // mixes the two colours.
        EXPECT_EQ(reduced.at<cv::Vec3b>(reduced.rows / 2, 1), cv::Vec3b(10, 20, 30));
        EXPECT_EQ(reduced.at<cv::Vec3b>(reduced.rows / 2, reduced.cols - 2), cv::Vec3b(200, 100, 0));
    }
}

TEST(StockBackgrounds, EveryFileWhoseHeaderPassesIsOfferedAndDecodedWhenAskedFor)
{
    test::TempDir folder;
    const cv::Mat large = halves(5000, 4000, {10, 20, 30}, {200, 100, 0});
    std::string damaged = encoded(".png", halves(64, 64, {1, 2, 3}, {4, 5, 6}));
    // Half the file is lost but the header at its front stays whole, so the damage shows only on
    // decoding.
    damaged.resize(damaged.size() / 2);
    const std::pair<const char*, std::string> files[] = {
        {"large.png", encoded(".png", large)},
        {"broken.png", "not an image"},
        {"small.jpg", encoded(".jpg", cv::Mat(30, 40, CV_8UC3, cv::Scalar(90, 90, 90)))},
        {"huge.png", headerOnlyPng(20000, 9000)},
        {"damaged.png", damaged},
    };
    std::vector<StockFile> stock;
    for (const auto& [name, bytes] : files) {
        test::writeFile(folder / name, bytes);
        stock.push_back({fs::path(name).stem().string(), folder / name});
    }
    StockBackgrounds backgrounds;
    test::StdoutCapture output;
    const std::vector<std::string> offered = backgrounds.offer(stock);
    const std::string startLog = output.finish();
    // The order given is kept, and "damaged" is still among the names because offering does not
    // decode the picture.
    EXPECT_EQ(offered, (std::vector<std::string>{"large", "small", "damaged"}));
    for (const char* refused : {"broken.png", "huge.png"})
        EXPECT_NE(startLog.find(refused), std::string::npos) << startLog;

    const cv::Mat reduced = backgrounds.image("large");
    // Fatal on failure, since at<cv::Vec3b> below is only valid for three 8-bit channels.
    ASSERT_EQ(reduced.type(), CV_8UC3);
    EXPECT_LE(static_cast<std::int64_t>(reduced.cols) * reduced.rows, kMaxStockBackgroundPixels);
    EXPECT_EQ(reduced.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(backgrounds.image("small").size(), cv::Size(40, 30));
    EXPECT_EQ(backgrounds.image("large").size(), reduced.size()) << "asked for again after another";
    EXPECT_TRUE(backgrounds.image("missing").empty());

    // A second capture keeps the messages from offering out of the count below.
    test::StdoutCapture useLog;
    EXPECT_TRUE(backgrounds.image("damaged").empty());
    // Asked twice on purpose: the result must be empty both times, but the log may name the file
    // only once.
    EXPECT_TRUE(backgrounds.image("damaged").empty());
    const std::string log = useLog.finish();
    const auto named = log.find("damaged.png");
    EXPECT_NE(named, std::string::npos) << log;
    // If the first search found nothing, named + 1 wraps to 0 and this one covers the whole log.
    EXPECT_EQ(log.find("damaged.png", named + 1), std::string::npos) << "named once: " << log;
}

}  // namespace
}  // namespace kadrello::render
