// The decoders' own rules: the scan bound, what a decode asks the budget for, files whose scans are
// missing or cut, the stop reaching into a decode, and PNG read through libpng as OpenCV read it,
// without inflating what no picture needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
// jpeglib.h must come first: jerror.h relies on its types.
#include <jerror.h>
#include <png.h>
#include <opencv2/imgcodecs.hpp>

#include "core/stop_check.h"
#include "render/image_io.h"
#include "render/jpeg_codec.h"
#include "render/png_codec.h"
#include "support/codec_fixtures.h"
#include "support/jpeg_probe.h"
#include "support/test_support.h"

namespace kadrello::render {
namespace {

using test::TempDir;

constexpr char kEndsEarly[] = "damaged: the data ends before the picture is complete";
constexpr char kCorrupt[] = "damaged: the picture data is corrupt";
constexpr char kTooManyScans[] = "damaged: the picture has more scans than any encoder writes";
constexpr char kPartMissing[] = "damaged: part of the picture is missing from the data";

// The reader's message for `bytes`, or nullopt when it reads them.
std::optional<std::string> refusalOf(const std::string& bytes, const char* name = "p.jpg") {
    TempDir dir;
    test::writeFile(dir / name, bytes);
    try {
        my_imread(dir / name);
        return std::nullopt;
    } catch (const ImageFileError& e) {
        return std::string(e.what());
    }
}

#define EXPECT_REFUSED_WITH(bytes, words)                                                   \
    do {                                                                                    \
        const auto refusal = refusalOf(bytes);                                              \
        ASSERT_TRUE(refusal) << "read, expected: " << (words);                              \
        EXPECT_NE(refusal->find(words), std::string::npos) << *refusal;                     \
    } while (false)

// A 64 × 64 grey progressive picture (libjpeg's script: six scans) with copies of its second scan
// (an AC band) added before the end, for `scans` scans in all.
std::string progressiveWithScans(std::size_t scans, int restartInterval = 0) {
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(64, 64, CV_8UC1);
    recipe.progressive = true;
    recipe.restartInterval = restartInterval;
    const test::JpegParts parts = test::splitScans(test::encodeJpeg(recipe));
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < parts.scans.size(); ++i) order.push_back(i);
    while (order.size() < scans) order.push_back(1);
    return parts.joined(order);
}

TEST(JpegScans, ThreeHundredScansAreReadAndOneMoreIsRefused) {
    ASSERT_EQ(test::splitScans(progressiveWithScans(6)).scans.size(), 6u);
    for (int restartInterval : {0, 1}) {
        EXPECT_FALSE(refusalOf(progressiveWithScans(300, restartInterval))) << restartInterval;
        EXPECT_REFUSED_WITH(progressiveWithScans(301, restartInterval), kTooManyScans);
    }
}

// Scans only count from the file's structure: the same number of bytes in APP markers and comments
// that look like scans do not.
TEST(JpegScans, MarkerPayloadsThatLookLikeScansAreNotCounted) {
    std::vector<test::AppMarker> markers;
    for (int i = 0; i < 400; ++i) markers.push_back({0xE3, std::string("\xFF\xDA\x00\x08", 4)});
    EXPECT_FALSE(refusalOf(test::spliceMarkers(progressiveWithScans(6), markers)));
}

// What each kind of JPEG asks the decode budget for.
DecodeDemand demandOf(const std::string& jpeg) {
    DecodeDemand seen;
    jpeg::decode(jpeg, [&seen](const DecodeDemand& demand) { seen = demand; });
    return seen;
}

struct DemandCase {
    const char* name;
    int width, height;
    bool fullChroma;
    std::uint64_t coefficientBytes;  // what a progressive decode holds beyond a baseline one
};

class JpegDemandTest : public ::testing::TestWithParam<DemandCase> {};

// A progressive decode keeps every block's 64 coefficients of 2 bytes: per component the blocks
// rounded up to whole MCUs (4:2:0 luma to an even count each way).
TEST_P(JpegDemandTest, ProgressiveCountsTheCoefficientBuffer) {
    const DemandCase& c = GetParam();
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(c.width, c.height, CV_8UC3);
    recipe.fullChroma = c.fullChroma;
    const DecodeDemand baseline = demandOf(test::encodeJpeg(recipe));
    recipe.progressive = true;
    const DecodeDemand progressive = demandOf(test::encodeJpeg(recipe));
    EXPECT_EQ(baseline.width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(baseline.height, static_cast<std::uint32_t>(c.height));
    EXPECT_GE(baseline.bytes, std::uint64_t(c.width) * c.height * 3);
    EXPECT_LT(baseline.bytes, std::uint64_t(c.width) * c.height * 3 + std::uint64_t(c.width) * 3 * 80);
    EXPECT_EQ(progressive.bytes - baseline.bytes, c.coefficientBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sampling, JpegDemandTest,
    ::testing::Values(DemandCase{"full_chroma_512", 512, 512, true, 3u * 64 * 64 * 128},
                      // luma 13 × 13 blocks rounded to 14 × 14, chroma 7 × 7
                      DemandCase{"half_chroma_100", 100, 100, false, (14u * 14 + 2 * 7 * 7) * 128},
                      DemandCase{"half_chroma_17x9", 17, 9, false, (4u * 2 + 2 * 2 * 1) * 128}),
    [](const auto& info) { return std::string(info.param.name); });

// A CMYK picture is converted a row at a time from a row of its four inks, 4 bytes a pixel: its
// demand holds that row beside the strips of its components, which grey and colour files of the same
// size and sampling show.
TEST(JpegDemand, ACmykDecodeCountsItsRowOfInks)
{
    const int width = 64, height = 32;
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(width, height, CV_8UC1);
    const std::uint64_t grey = demandOf(test::encodeJpeg(recipe)).bytes;
    recipe.image = test::noiseImage(width, height, CV_8UC3);
    recipe.fullChroma = true;  // every component at full size, as in the CMYK file
    const std::uint64_t colour = demandOf(test::encodeJpeg(recipe)).bytes;
    const std::uint64_t perComponent = (colour - grey) / 2;
    const std::uint64_t cmyk = demandOf(test::encodeCmyk(width, height, {10, 20, 30, 40})).bytes;
    EXPECT_EQ(cmyk - colour - perComponent, std::uint64_t{width} * 4);
}

// The frame header alone says the size: a file claiming exactly the pixel bound passes the bound and
// is refused for its missing data; one pixel row more is refused for its size.
std::string jpegClaiming(int width, int height) {
    std::string jpeg = test::encodeWithOpenCv(test::quadrantImage(16, 16));
    const std::size_t sof = jpeg.find("\xFF\xC0");
    const char size[] = {static_cast<char>(height >> 8), static_cast<char>(height), static_cast<char>(width >> 8),
                         static_cast<char>(width)};
    jpeg.replace(sof + 5, 4, size, 4);
    return jpeg;
}

TEST(PixelBound, ExactlyOneHundredSixtyMillionPixelsIsAllowed) {
    EXPECT_REFUSED_WITH(jpegClaiming(16000, 10000), kEndsEarly);
    EXPECT_REFUSED_WITH(jpegClaiming(16000, 10001), "larger than 160,000,000 pixels: 16000 x 10001");
}

// Colour, one scan per component; the file ends properly after the luma scan.
TEST(JpegMissingScans, AComponentThatNeverAppearsIsRefused) {
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(48, 32, CV_8UC3);
    recipe.scans = {{{0}}, {{1}}, {{2}}};
    const test::JpegParts parts = test::splitScans(test::encodeJpeg(recipe));
    ASSERT_EQ(parts.scans.size(), 3u);
    EXPECT_FALSE(refusalOf(parts.joined({0, 1, 2})));
    EXPECT_REFUSED_WITH(parts.joined({0}), kPartMissing);
    EXPECT_REFUSED_WITH(parts.joined({0, 2}), kPartMissing);
}

// Progressive with each component's DC scan of its own: dropping the Cb one leaves Cb in its AC scan
// only, its DC never coded.
TEST(JpegMissingScans, AComponentWithoutItsDcScanIsRefused) {
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(48, 32, CV_8UC3);
    recipe.scans = {{{0}, 0, 0}, {{1}, 0, 0}, {{2}, 0, 0}, {{0}, 1, 63}, {{1}, 1, 63}, {{2}, 1, 63}};
    const test::JpegParts parts = test::splitScans(test::encodeJpeg(recipe));
    ASSERT_EQ(parts.scans.size(), 6u);
    EXPECT_FALSE(refusalOf(parts.joined({0, 1, 2, 3, 4, 5})));
    EXPECT_REFUSED_WITH(parts.joined({0, 2, 3, 4, 5}), kPartMissing);
}

// Its DC scans hold the whole picture at an eighth of the size: a progressive file that ends properly
// before its AC scans is read, blurred.
TEST(JpegMissingScans, ProgressiveFileOfDcScansAloneIsRead) {
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(48, 32, CV_8UC3);
    recipe.progressive = true;
    const test::JpegParts parts = test::splitScans(test::encodeJpeg(recipe));
    EXPECT_FALSE(refusalOf(parts.joined({0})));  // libjpeg's script begins with the DC of all three
}

// Without its end marker the file is cut, not finished: libjpeg would make up the end and read on.
TEST(JpegCut, ProgressiveFileCutBetweenScansIsRefused) {
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(64, 64, CV_8UC3);
    recipe.progressive = true;
    const test::JpegParts parts = test::splitScans(test::encodeJpeg(recipe));
    ASSERT_GE(parts.scans.size(), 3u);
    EXPECT_REFUSED_WITH(parts.joined({0, 1}, false), kEndsEarly);
}

// Arithmetic-coded data damaged so that libjpeg meets a code it cannot follow (and no other damage):
// it would carry on with zeros.
TEST(JpegCorrupt, BadArithmeticCodeIsRefused) {
    test::JpegRecipe recipe;
    recipe.image = test::noiseImage(128, 128, CV_8UC3);
    recipe.arithmetic = true;
    const std::string jpeg = test::encodeJpeg(recipe);
    ASSERT_TRUE(test::jpegWarnings(jpeg).empty());
    const std::size_t data = test::splitScans(jpeg).header.size() + 20;
    std::optional<std::string> damaged;
    for (int seed = 0; seed < 200 && !damaged; ++seed) {
        std::string candidate = jpeg;
        cv::RNG random(static_cast<std::uint64_t>(seed) + 1);
        for (int i = 0; i < 12; ++i) candidate[data + random.uniform(0, 800)] = static_cast<char>(random.uniform(0, 255));
        // libjpeg stops taking in the scan at the bad code, so the bytes left before the next marker
        // draw a warning of their own (one this reader counts and lets pass).
        const std::vector<int> warnings = test::jpegWarnings(candidate);
        const bool badCodeAlone = !warnings.empty() && warnings[0] == JWRN_ARITH_BAD_CODE &&
                                  std::all_of(warnings.begin() + 1, warnings.end(),
                                              [](int code) { return code == JWRN_EXTRANEOUS_DATA; });
        if (badCodeAlone) damaged = candidate;
    }
    ASSERT_TRUE(damaged) << "no damage made libjpeg warn of a bad arithmetic code alone";
    EXPECT_REFUSED_WITH(*damaged, kCorrupt);
}

struct Stopped {};

// The check the run puts on the loading thread, throwing at its `limit`th call.
struct CountingStop {
    int calls = 0;
    int limit;
    explicit CountingStop(int limit) : limit(limit) {}
    void operator()() {
        if (++calls >= limit) throw Stopped{};
    }
};

void expectStoppedInside(const std::string& bytes, const char* name) {
    TempDir dir;
    test::writeFile(dir / name, bytes);
    CountingStop stop(3);
    const StopCheckScope scope([&stop] { stop(); });
    EXPECT_THROW(my_imread(dir / name), Stopped) << name;
    EXPECT_EQ(stop.calls, 3) << "no call after the stop";
}

TEST(StopInsideTheDecode, EndsJpegAndPngDecodesAndPassesThroughTheReader) {
    test::JpegRecipe baseline;
    baseline.image = test::noiseImage(256, 256, CV_8UC3);
    expectStoppedInside(test::encodeJpeg(baseline), "baseline.jpg");
    test::JpegRecipe progressive = baseline;
    progressive.progressive = true;
    expectStoppedInside(test::encodeJpeg(progressive), "progressive.jpg");
    test::PngRecipe png;
    png.width = png.height = 256;
    expectStoppedInside(test::encodePng(png), "noise.png");  // 196 KB: several pieces
}

// PNG through libpng gives what OpenCV's reader gave, for every colour type and depth.
std::string describe(const test::PngRecipe& s) {
    return "type " + std::to_string(s.colourType) + " depth " + std::to_string(s.bitDepth) + " " +
           std::to_string(s.width) + "x" + std::to_string(s.height) + (s.interlaced ? " interlaced" : "") +
           (s.transparency ? " tRNS" : "");
}

std::vector<test::PngRecipe> pngTable() {
    std::vector<test::PngRecipe> table;
    const std::vector<std::pair<int, std::vector<int>>> depths = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},     {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}}};
    const std::vector<cv::Size> sizes = {{1, 1}, {3, 5}, {17, 9}, {2, 1}, {1, 7}};
    std::uint32_t seed = 1;
    for (const auto& [type, bits] : depths)
        for (int depth : bits)
            for (bool interlaced : {false, true})
                for (const cv::Size& size : sizes) {
                    test::PngRecipe recipe;
                    recipe.colourType = type;
                    recipe.bitDepth = depth;
                    recipe.interlaced = interlaced;
                    recipe.width = size.width;
                    recipe.height = size.height;
                    recipe.transparency = (type == PNG_COLOR_TYPE_PALETTE || (type == PNG_COLOR_TYPE_RGB && depth == 8)) && seed % 2;
                    recipe.seed = seed++;
                    table.push_back(recipe);
                }
    return table;
}

TEST(PngDecode, MatchesOpenCvForEveryColourTypeDepthAndInterlace) {
    for (const test::PngRecipe& recipe : pngTable()) {
        const std::string png = test::encodePng(recipe);
        const cv::Mat expected = cv::imdecode(cv::Mat(1, static_cast<int>(png.size()), CV_8U, const_cast<char*>(png.data())),
                                              cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        const png::DecodedPng decoded = png::decode(png, [](const DecodeDemand&) {});
        ASSERT_EQ(decoded.bgr.type(), CV_8UC3) << describe(recipe);
        ASSERT_EQ(decoded.bgr.size(), expected.size()) << describe(recipe);
        EXPECT_EQ(cv::norm(decoded.bgr, expected, cv::NORM_INF), 0) << describe(recipe);
    }
}

TEST(PngDecode, CutAnywhereInTheImageDataIsRefused) {
    for (bool interlaced : {false, true}) {
        test::PngRecipe recipe;
        recipe.width = 40;
        recipe.height = 30;
        recipe.interlaced = interlaced;
        const std::string png = test::encodePng(recipe);
        const std::size_t imageEnd = png.size() - 12;  // before IEND
        for (std::size_t cut : {png.size() / 2, imageEnd - 20}) {
            const auto refusal = refusalOf(png.substr(0, cut), "p.png");
            ASSERT_TRUE(refusal) << interlaced << " cut at " << cut;
            EXPECT_NE(refusal->find("damaged"), std::string::npos) << *refusal;
        }
        // Every row is there once the compressed data is: the last chunk's checksum and the end chunk are
        // not needed.
        EXPECT_FALSE(refusalOf(png.substr(0, imageEnd - 4), "p.png"));
    }
}

TEST(PngDecode, ShortFileWithTheSignatureEndsInsideItsHeader) {
    const std::string png = test::encodePng({});
    EXPECT_REFUSED_WITH(png.substr(0, 20), "damaged: the PNG ends inside its header");
}

// Nothing after the last row is fed to libpng beyond the piece that held it: the stream goes on
// with 256 KB that libpng would have to read, and its last IDAT chunk's checksum is wrong, which
// libpng refuses when it reads that far.
TEST(PngDecode, ImageDataPastTheLastRowIsNotRead) {
    std::string png = test::pngWithTrailingImageData(64, 64, std::size_t{256} << 10, true, 4096);
    const std::size_t lastCrc = png.size() - 12 - 4;
    png[lastCrc] = static_cast<char>(png[lastCrc] ^ 0x55);
    const auto refusal = refusalOf(png, "p.png");
    EXPECT_FALSE(refusal) << *refusal;
}

// Text chunks are skipped uninflated: a zTXt whose compressed text is damaged draws no warning in the
// log, as it would when inflated.
TEST(PngDecode, TextChunksAreNeverInflated) {
    const std::string notZlib = "not zlib data at all";
    std::vector<std::string> chunks = {
        test::pngChunk("zTXt", std::string("Comment\0\0", 9) + notZlib),
        test::pngChunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + notZlib)};
    chunks.push_back(test::pngChunk("tEXt", std::string("Comment\0plain", 13)));
    const std::string png = test::withChunksAfterHeader(test::encodePng({}), chunks);
    testing::internal::CaptureStdout();
    const auto refusal = refusalOf(png, "p.png");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(refusal);
    EXPECT_EQ(log.find("TXt"), std::string::npos) << log;
}

std::string iccpChunk(const std::string& profile) {
    return test::pngChunk("iCCP", std::string("icc\0\0", 5) + test::zlibCompressed(profile));
}

TEST(PngDecode, CarriesTheProfileAndTheExifBlockAndTurnsByIt) {
    const std::string profile = test::iccProfileForPng(5000);
    const std::string exif = test::buildExif({{"Exif.Image.Orientation", "6"}, {"Exif.Image.Make", "Maker"}});
    test::PngRecipe recipe;
    recipe.width = 20;
    recipe.height = 10;
    const std::string png = test::withChunksAfterHeader(test::encodePng(recipe), {iccpChunk(profile), test::pngChunk("eXIf", exif)});
    TempDir dir;
    test::writeFile(dir / "p.png", png);
    const ImageFile file = my_imread(dir / "p.png");
    ASSERT_TRUE(file.colour.icc);
    EXPECT_EQ(*file.colour.icc, profile);
    ASSERT_TRUE(file.colour.exif);
    EXPECT_EQ(file.colour.exif->text("0th", 271), "Maker");
    EXPECT_EQ(file.image.size(), cv::Size(10, 20));
}

// An ancillary chunk above the cap is dropped; the picture still reads.
TEST(PngDecode, ProfileAboveTheChunkCapIsDropped) {
    for (const auto& [size, kept] : {std::pair{png::kMaxChunkBytes - 4096, true}, std::pair{png::kMaxChunkBytes + 4096, false}}) {
        const std::string profile = test::iccProfileForPng(size);
        const std::string png = test::withChunksAfterHeader(test::encodePng({}), {iccpChunk(profile)});
        const png::DecodedPng decoded = png::decode(png, [](const DecodeDemand&) {});
        EXPECT_EQ(decoded.icc.has_value(), kept) << size;
        EXPECT_EQ(decoded.bgr.size(), cv::Size(8, 8));
    }
}

// libpng's own bound of a million pixels a side gives way to the pixel bound: a single row or column
// of 1.2 million pixels is a picture like any other.
TEST(PngDecode, ARowOrAColumnOfMoreThanAMillionPixelsIsRead) {
    for (const auto& [width, height] : {std::pair{1'200'000, 1}, std::pair{1, 1'200'000}}) {
        test::PngRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.colourType = PNG_COLOR_TYPE_GRAY;
        const png::DecodedPng decoded = png::decode(test::encodePng(recipe), [](const DecodeDemand&) {});
        EXPECT_EQ(decoded.bgr.size(), cv::Size(width, height));
    }
}

TEST(PngDecode, DemandCountsThePictureBeforeAnyRow) {
    test::PngRecipe recipe;
    recipe.width = 300;
    recipe.height = 200;
    std::optional<DecodeDemand> seen;
    png::decode(test::encodePng(recipe), [&seen](const DecodeDemand& demand) { seen = demand; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->width, 300u);
    EXPECT_EQ(seen->height, 200u);
    EXPECT_GE(seen->bytes, 300u * 200 * 3);
    EXPECT_THROW(png::decode(test::encodePng(recipe), [](const DecodeDemand&) { throw Stopped{}; }), Stopped);
}

// Every matrix OpenCV makes while it is installed goes into `events`, beside what the test puts there.
class MatRecorder : public cv::MatAllocator {
public:
    explicit MatRecorder(std::vector<std::string>& events) : events_(events), previous_(cv::Mat::getDefaultAllocator()) {
        cv::Mat::setDefaultAllocator(this);
    }
    ~MatRecorder() override { cv::Mat::setDefaultAllocator(previous_); }
    MatRecorder(const MatRecorder&) = delete;
    MatRecorder& operator=(const MatRecorder&) = delete;

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        std::size_t bytes = CV_ELEM_SIZE(type);
        for (int i = 0; i < dims; ++i) bytes *= static_cast<std::size_t>(sizes[i]);
        events_.push_back("made " + std::to_string(bytes));
        return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { cv::Mat::getStdAllocator()->deallocate(data); }

private:
    std::vector<std::string>& events_;
    cv::MatAllocator* previous_;
};

// An RGB PNG whose header claims `width` × `height` pixels, with the first row of data alone.
std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    std::string header;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(v >> shift);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    const std::string firstRow(1 + std::size_t{width} * 3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + test::pngChunk("IHDR", header) +
           test::pngChunk("IDAT", test::zlibCompressed(firstRow)) + test::pngChunk("IEND", "");
}

// A header of 12,000 × 12,000 pixels is refused by the size check before its 432 MB of pixels are
// taken, which a machine without them could not give; a picture the check admits is made after it.
TEST(PngDecode, TheSizeIsCheckedBeforeThePixelMemoryIsTaken) {
    struct Refused {};
    struct Case {
        const char* name;
        std::string png;
        bool admitted;
        std::vector<std::string> events;
    };
    test::PngRecipe small;
    small.width = 64;
    small.height = 48;
    const Case cases[] = {
        {"12000 x 12000, refused", pngClaiming(12000, 12000), false, {"asked"}},
        {"64 x 48, admitted", test::encodePng(small), true, {"asked", "made " + std::to_string(64 * 48 * 3)}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> events;
        const MatRecorder recorder(events);
        const auto check = [&](const DecodeDemand&) {
            events.push_back("asked");
            if (!c.admitted) throw Refused{};
        };
        if (c.admitted)
            EXPECT_NO_THROW(png::decode(c.png, check)) << c.name;
        else
            EXPECT_THROW(png::decode(c.png, check), Refused) << c.name;
        EXPECT_EQ(events, c.events) << c.name;
    }
}

}  // namespace
}  // namespace kadrello::render
