// Reading pictures upright with their colour record, and refusing bad files with the file's name.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "render/image_io.h"
#include "support/codec_fixtures.h"
#include "support/jpeg_probe.h"
#include "support/test_support.h"

namespace kadrello::render {
namespace {

using test::TempDir;

// Comes with a system package rather than with these tests, so it may be absent.
const std::filesystem::path kPhotograph = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

// An empty string stands for a photograph that is not installed; the tests that use it check for
// that and skip.
std::string photographBytes() {
    if (!std::filesystem::exists(kPhotograph)) return {};
    return test::readFile(kPhotograph);
}

// The tag is spliced into a JPEG that is already encoded, so the stored pixels stay as they are
// and the orientation is only a request to turn them when reading.
std::string orientedJpeg(const cv::Mat& stored, int orientation) {
    const std::string exif = test::buildExif({{"Exif.Image.Orientation", std::to_string(orientation)},
                                              {"Exif.Image.Make", "Test"}});
    return test::spliceMarkers(test::encodeWithOpenCv(stored), {test::exifMarker(exif)});
}

// The reference the reader is held against. IMREAD_IGNORE_ORIENTATION matters: without it OpenCV
// would turn the picture by its EXIF tag itself, and a reader's wrong turn could no longer be told
// from a right one. The const_cast is there because a matrix header takes a plain pointer;
// imdecode only reads through it.
cv::Mat decodedAsStored(const std::string& jpeg) {
    return cv::imdecode(cv::Mat(1, static_cast<int>(jpeg.size()), CV_8U, const_cast<char*>(jpeg.data())),
                        cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
}

// Size and type are compared first because cv::norm throws on matrices that differ in either; the
// && keeps it from being reached.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Orientation n → the quarter turn expected, or -1 for none (the mirrored values are ignored).
struct OrientationCase {
    int orientation;
    // A cv::RotateFlags value. ROTATE_90_CLOCKWISE is 0, so "no turn" needs a negative number.
    int turn;
};

class OrientationTest : public ::testing::TestWithParam<OrientationCase> {};

// Each case decodes the same bytes twice, by the reader and by OpenCV untouched, then turns the
// second by the table and asks for equality to the last bit.
TEST_P(OrientationTest, TurnsOnlyTheThreePlainRotations) {
    TempDir dir;
    // Not square, so a missing or needless quarter turn already shows in the size; the half turn
    // keeps the size and is told by where the quadrants lie.
    const cv::Mat stored = test::quadrantImage(64, 48);
    const std::string jpeg = orientedJpeg(stored, GetParam().orientation);
    test::writeFile(dir / "p.jpg", jpeg);

    const ImageFile file = my_imread(dir / "p.jpg");

    cv::Mat expected = decodedAsStored(jpeg);
    if (GetParam().turn >= 0) cv::rotate(expected, expected, GetParam().turn);
    EXPECT_TRUE(samePixels(file.image, expected));
    ASSERT_TRUE(file.colour.exif);
    EXPECT_EQ(file.colour.exif->integer("0th", 274), GetParam().orientation) << "the dictionary stays as stored";
}

// The standard defines 1 to 8. The values 0 and 9 lie just outside and must leave the picture as
// stored, not refuse it.
INSTANTIATE_TEST_SUITE_P(AllEight, OrientationTest,
                         ::testing::Values(OrientationCase{1, -1}, OrientationCase{2, -1},
                                           OrientationCase{3, cv::ROTATE_180}, OrientationCase{4, -1},
                                           OrientationCase{5, -1}, OrientationCase{6, cv::ROTATE_90_CLOCKWISE},
                                           OrientationCase{7, -1},
                                           OrientationCase{8, cv::ROTATE_90_COUNTERCLOCKWISE}, OrientationCase{0, -1},
                                           OrientationCase{9, -1}));

// The turn checked with plain numbers, without cv::rotate as the reference: 400 × 300 stored must
// come back 300 wide and 400 high.
TEST(ImageRead, OrientationSixSwapsWidthAndHeightAndPutsTheLeftTopCornerRight) {
    TempDir dir;
    test::writeFile(dir / "p.jpg", orientedJpeg(test::quadrantImage(400, 300), 6));
    const cv::Mat image = my_imread(dir / "p.jpg").image;
    ASSERT_EQ(image.cols, 300);
    ASSERT_EQ(image.rows, 400);
    // The stored top-left block (red) ends up top-right after a clockwise quarter turn.
    const cv::Vec3b topRight = image.at<cv::Vec3b>(10, 290);
    // Channels are in BGR order, so index 2 is red. The pixel lies ten in from the top and right
    // edges, well inside the block, and the wide limits leave room for JPEG loss.
    EXPECT_GT(topRight[2], 200);
    EXPECT_LT(topRight[1], 50);
}

TEST(ImageRead, CarriesIccBytesAndExifAndMatchesOpenCvPixels) {
    const std::string photo = photographBytes();
    if (photo.empty()) GTEST_SKIP() << "no test photograph installed";
    TempDir dir;
    const std::string profile = test::fakeIccProfile(3000);
    const std::string exif = test::buildExif({{"Exif.Image.Make", "Maker"}, {"Exif.Photo.DateTimeOriginal", "2024:01:02 03:04:05"}});
    std::vector<test::AppMarker> markers{test::exifMarker(exif)};
    // A profile may need several markers, so each is added, behind the EXIF one.
    for (auto& m : test::iccMarkers(profile)) markers.push_back(m);
    const std::string jpeg = test::spliceMarkers(photo, markers);
    test::writeFile(dir / "p.jpg", jpeg);

    const ImageFile file = my_imread(dir / "p.jpg");

    // The EXIF block added above has no orientation, so the pixels must match without a turn.
    EXPECT_TRUE(samePixels(file.image, decodedAsStored(jpeg)));
    ASSERT_TRUE(file.colour.icc);
    EXPECT_EQ(*file.colour.icc, profile);
    ASSERT_TRUE(file.colour.exif);
    EXPECT_EQ(file.colour.exif->text("0th", 271), "Maker");
    EXPECT_EQ(file.colour.exif->text("Exif", 36867), "2024:01:02 03:04:05");
}

// Absence is told by empty optionals, not by an empty profile or a dictionary without tags, so
// callers can tell "none" from "present but bare".
TEST(ImageRead, WithoutExifOrProfileBothAreAbsent) {
    TempDir dir;
    test::writeFile(dir / "p.jpg", test::encodeWithOpenCv(test::quadrantImage(32, 32)));
    const ImageFile file = my_imread(dir / "p.jpg");
    EXPECT_FALSE(file.colour.icc);
    EXPECT_FALSE(file.colour.exif);
    EXPECT_EQ(file.image.type(), CV_8UC3);
}

TEST(ImageRead, EnormousProfileOverManyMarkersComesBackWhole) {
    TempDir dir;
    // A JPEG segment's length field has 16 bits, and the ICC convention spends 14 bytes of each
    // segment on its own header, which leaves at most 65,519 for the profile. 300,000 bytes
    // therefore take at least five segments, which the reader has to join in order.
    const std::string profile = test::fakeIccProfile(300000);
    test::writeFile(dir / "p.jpg", test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(16, 16)),
                                                       test::iccMarkers(profile)));
    const ImageFile file = my_imread(dir / "p.jpg");
    ASSERT_TRUE(file.colour.icc);
    EXPECT_EQ(*file.colour.icc, profile);
}

TEST(ImageRead, IncompleteProfileIsDroppedAndThePictureStillReads) {
    TempDir dir;
    auto markers = test::iccMarkers(test::fakeIccProfile(100000));
    markers.pop_back();  // chunk 2 of 2 missing
    test::writeFile(dir / "p.jpg", test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(16, 16)), markers));
    const ImageFile file = my_imread(dir / "p.jpg");
    // The half that did arrive is not handed on: a cut profile counts as no profile, while the
    // picture itself is unharmed.
    EXPECT_FALSE(file.colour.icc);
    EXPECT_EQ(file.image.size(), cv::Size(16, 16));
}

TEST(ImageRead, GreyJpegGivesThreeEqualChannelsAndTurnsLikeColour) {
    TempDir dir;
    cv::Mat grey(30, 40, CV_8UC1);
    // Noise rather than a flat grey, so that equal channels mean equal at each pixel and not
    // merely one shared value.
    cv::randu(grey, 0, 255);
    const std::string exif = test::buildExif({{"Exif.Image.Orientation", "6"}});
    test::writeFile(dir / "g.jpg", test::spliceMarkers(test::encodeWithOpenCv(grey), {test::exifMarker(exif)}));
    const cv::Mat image = my_imread(dir / "g.jpg").image;
    ASSERT_EQ(image.type(), CV_8UC3);
    // cv::Size is width first: 40 wide and 30 high as stored becomes 30 wide and 40 high after the
    // turn for orientation 6.
    EXPECT_EQ(image.size(), cv::Size(30, 40));
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    EXPECT_EQ(cv::norm(channels[0], channels[1], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(channels[1], channels[2], cv::NORM_INF), 0);
}

TEST(ImageRead, CmykJpegIsConvertedWithAdobeInversion) {
    TempDir dir;
    // 100 % cyan ink, no black: red gone, green and blue full.
    test::writeFile(dir / "c.jpg", test::encodeCmyk(16, 16, cv::Scalar(255, 0, 0, 0)));
    const cv::Mat image = my_imread(dir / "c.jpg").image;
    ASSERT_EQ(image.type(), CV_8UC3);
    const cv::Vec3b pixel = image.at<cv::Vec3b>(8, 8);
    // The order is BGR, so this is red. The tolerance of 2 covers the rounding of JPEG and of the
    // ink conversion.
    EXPECT_NEAR(pixel[2], 0, 2);
    EXPECT_NEAR(pixel[1], 255, 2);
    EXPECT_NEAR(pixel[0], 255, 2);
}

TEST(ImageRead, PngByContentWhateverTheNameAndAlphaDropped) {
    TempDir dir;
    // Fully transparent on purpose: a reader that blended the picture onto a background would lose
    // the colour, whereas one that drops the alpha channel gives back 10, 20, 30 exactly. PNG
    // loses nothing, so no tolerance is needed below.
    cv::Mat rgba(10, 12, CV_8UC4, cv::Scalar(10, 20, 30, 0));
    std::vector<uchar> png;
    cv::imencode(".png", rgba, png);
    // The misleading extension makes the test fail if the format were chosen by name.
    test::writeFile(dir / "really_png.jpg", std::string(png.begin(), png.end()));
    const ImageFile file = my_imread(dir / "really_png.jpg");
    ASSERT_EQ(file.image.type(), CV_8UC3);
    EXPECT_EQ(file.image.at<cv::Vec3b>(5, 5), cv::Vec3b(10, 20, 30));
}

// libpng's warnings about a file it reads all the same reach the log under the file's name; a file
// that raises one on each of many chunks gives the first few and how many more there were.
TEST(ImageRead, PngWarningsGoToTheLogNamingTheFile) {
    const std::string badGamma = test::pngChunk("gAMA", "abc");  // four bytes long, always
    // Chunks in the file, then log lines expected with the file's name in front: one warning gives
    // its one line, while forty are held to six.
    for (const auto& [chunks, expected] : {std::pair{1, 1}, std::pair{40, 6}}) {
        TempDir dir;
        const std::filesystem::path file = dir / "warned.png";
        test::writeFile(file, test::withChunksAfterHeader(test::encodePng({}), std::vector<std::string>(chunks, badGamma)));
        testing::internal::CaptureStdout();
        const ImageFile read = my_imread(file);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(read.image.size(), cv::Size(8, 8));
        const std::string line = "PNG warning reading \"" + file.string() + "\": ";
        std::size_t lines = 0;
        // Counts the lines by their prefix, resuming one character past each hit so that none is
        // counted twice.
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
        EXPECT_EQ(lines, static_cast<std::size_t>(expected)) << log;
        EXPECT_NE(log.find("gAMA"), std::string::npos) << log;
        // Only the case with more chunks than lines has left anything out to report.
        if (chunks > expected) EXPECT_NE(log.find("more warnings"), std::string::npos) << log;
    }
}

// Smaller than the 8 × 8 block a JPEG is coded in, so the decoder has to cut the padding off.
TEST(ImageRead, OnePixelImage) {
    TempDir dir;
    test::writeFile(dir / "one.jpg", test::encodeWithOpenCv(cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 80, 120))));
    EXPECT_EQ(my_imread(dir / "one.jpg").image.size(), cv::Size(1, 1));
}

// Bad files: each fails with an ImageFileError whose message names the file.
struct BadFile {
    // Serves as the test's name and as the file's, so it must be unique and hold only letters,
    // digits and underscores, as GoogleTest demands of parameter names.
    const char* name;
    // A function rather than the bytes, so that a file is built when its case runs and not when
    // the table is registered.
    std::string (*make)();
    const char* reason;  // a part the message must contain
};

// Spelled out here instead of taken from the reader, so that a change in what the user is told
// fails a test.
constexpr char kNotAnImage[] = "not an image";
constexpr char kEndsEarly[] = "damaged: the data ends before the picture is complete";
constexpr char kCorrupt[] = "damaged: the picture data is corrupt";
constexpr char kTooLarge[] = "larger than 160,000,000 pixels";

std::string truncatedJpeg() {
    const std::string jpeg = test::encodeWithOpenCv(test::quadrantImage(256, 256));
    return jpeg.substr(0, jpeg.size() / 2);
}
std::string textFile() { return "this is not a picture\n"; }
std::string emptyFile() { return {}; }
// The payload opens with the EXIF identifier, so it is taken for an EXIF block, but no TIFF byte
// order follows. The whole picture is then refused, unlike one with an incomplete colour profile,
// which is read without it.
std::string damagedExif() {
    return test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(16, 16)),
                               {{0xE1, std::string("Exif\0\0", 6) + "XX not a tiff header"}});
}
std::string brokenHeader() {
    std::string jpeg = test::encodeWithOpenCv(test::quadrantImage(16, 16));
    const std::size_t sof = jpeg.find("\xFF\xC0");
    // The component count comes after the marker (2 bytes), length (2), precision (1), height (2)
    // and width (2). The segment's length is left alone and no longer agrees with the count.
    jpeg[sof + 9] = 7;  // nine components: no such JPEG
    return jpeg;
}
// A real 16 × 16 JPEG whose frame header claims `width` × `height`: the data ends long before.
std::string jpegClaiming(int width, int height) {
    std::string jpeg = test::encodeWithOpenCv(test::quadrantImage(16, 16));
    const std::size_t sof = jpeg.find("\xFF\xC0");
    // JPEG stores height before width, high byte first: 20000 is 0x4E20 and becomes 4E 20. Each
    // side has two bytes, so it can be at most 65535.
    const char size[] = {static_cast<char>(height >> 8), static_cast<char>(height),
                         static_cast<char>(width >> 8), static_cast<char>(width)};
    // The size starts after the marker, the length and the precision byte, 2 + 2 + 1 = 5 bytes in.
    jpeg.replace(sof + 5, 4, size, 4);
    return jpeg;
}
// 400 million pixels, well past the bound of 160 million, so the size is named before the missing
// data.
std::string hugeJpeg() { return jpegClaiming(20000, 20000); }
// The largest camera pictures (150 MP) stay within the bound, so this one is refused for its
// missing data, not for its size.
std::string cameraSizedHeaderOnly() { return jpegClaiming(14204, 10652); }
std::string sizedHeaderOnly() { return jpegClaiming(3000, 2000); }
// Stuffed 0xFF bytes in the scan: sixteen one-bits in a row are no Huffman code.
std::string badHuffmanCode() {
    std::string jpeg = test::encodeWithOpenCv(test::quadrantImage(128, 128));
    const std::size_t scan = jpeg.find("\xFF\xDA");
    // Starting 40 bytes on leaves the scan's header whole, so that the damage falls in the coded
    // data alone. A hundred pairs are written; the 00 after FF marks it as data instead of a
    // marker, so the decoder sees an unbroken run of one-bits.
    for (std::size_t i = scan + 40; i + 1 < scan + 240; i += 2) {
        jpeg[i] = '\xFF';
        jpeg[i + 1] = '\x00';
    }
    return jpeg;
}
// A restart marker out of sequence: libjpeg skips ahead to the next one and the picture between them
// is lost.
std::string restartMarkerOutOfSequence() {
    std::vector<uchar> encoded;
    // An interval of 1 puts a restart marker after each MCU except the last, numbered D0 to D7 and
    // round again.
    cv::imencode(".jpg", test::quadrantImage(64, 64), encoded, {cv::IMWRITE_JPEG_RST_INTERVAL, 1});
    std::string jpeg(encoded.begin(), encoded.end());
    // The search begins at the scan, so that the same two bytes in an earlier table cannot be
    // taken for the marker.
    const std::size_t restart = jpeg.find("\xFF\xD0", jpeg.find("\xFF\xDA"));
    // The first marker claims to be the sixth, where the decoder expects D0.
    jpeg[restart + 1] = '\xD5';
    return jpeg;
}
// The start marker alone makes it count as a JPEG, so the refusal is "damaged JPEG" and not "not
// an image".
std::string startMarkerThenJunk() { return std::string("\xFF\xD8", 2) + std::string(200, 'L'); }
std::string pngBytes(const cv::Mat& image) {
    std::vector<uchar> png;
    cv::imencode(".png", image, png);
    return {png.begin(), png.end()};
}
std::string hugePng() {
    std::string bytes = pngBytes(cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(9)));
    // Two big-endian 32-bit numbers, width and height, each 0x4E20 = 20000.
    const char size[] = {0, 0, '\x4E', '\x20', 0, 0, '\x4E', '\x20'};
    // Width begins at byte 16, after the signature (8), the chunk's length (4) and its type (4).
    // The header's checksum is not recomputed, so this case also asks that the size be the reason
    // given, not the checksum.
    bytes.replace(16, 8, size, 8);
    return bytes;
}
std::string truncatedPng() {
    const std::string png = pngBytes(test::quadrantImage(64, 64));
    return png.substr(0, png.size() / 2);
}
// 20 bytes reach only to the end of the width: signature 8, length 4, type 4, width 4.
std::string pngCutInItsHeader() { return pngBytes(test::quadrantImage(8, 8)).substr(0, 20); }
// Files OpenCV decodes itself, none of them a format this program reads.
std::string encodedAs(const char* extension) {
    std::vector<uchar> bytes;
    // An empty result tells the test that this OpenCV could not encode the format, and the case is
    // skipped.
    if (!cv::imencode(extension, test::quadrantImage(16, 16), bytes)) return {};
    return {bytes.begin(), bytes.end()};
}
std::string bmpFile() { return encodedAs(".bmp"); }
std::string tiffFile() { return encodedAs(".tiff"); }
std::string webpFile() { return encodedAs(".webp"); }
std::string ppmFile() { return encodedAs(".ppm"); }
// The lengths are given because the header holds zero bytes, at which a plain C string would end.
// It describes a 16 × 16 picture, low byte first.
std::string gifHeader() { return std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13) + std::string(40, '\0'); }
std::string fixture(const char* name) { return test::readFile(test::dataFile(std::string("render/") + name)); }
std::string dicomNamedJpg() { return fixture("dicom-named-jpg.jpg"); }
std::string jpegStartThenDicom() { return fixture("jpeg-start-then-dicom.jpg"); }
std::string damaged13000Header() { return fixture("13000x13000-header-830-bytes.jpg"); }

class BadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, FailsNamingTheFile) {
    const std::string bytes = GetParam().make();
    // No bytes normally mean a format that could not be written; only the case named "empty" wants
    // them.
    if (bytes.empty() && std::string(GetParam().name) != "empty") GTEST_SKIP() << "OpenCV cannot write this format";
    TempDir dir;
    // The name ends in .jpg whatever the content, so a refusal has to come from the bytes.
    const auto path = dir / (std::string(GetParam().name) + ".jpg");
    test::writeFile(path, bytes);
    try {
        my_imread(path);
        // Reached only when the read did not throw. An exception of another type is not caught
        // below and fails the case as well.
        FAIL() << "read succeeded";
    } catch (const ImageFileError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

// The reasons draw the reader's lines: other formats are "not an image" even where OpenCV could
// decode them, a JPEG start followed by something else is a damaged JPEG, and a header past the
// pixel bound is refused for its size although its data is missing too.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(BadFile{"truncated", truncatedJpeg, kEndsEarly}, BadFile{"text", textFile, kNotAnImage},
                      BadFile{"empty", emptyFile, kNotAnImage}, BadFile{"damaged_exif", damagedExif, "EXIF"},
                      BadFile{"broken_header", brokenHeader, "damaged JPEG"},
                      BadFile{"huge", hugeJpeg, "larger than 160,000,000 pixels: 20000 x 20000"},
                      BadFile{"camera_sized_header_only", cameraSizedHeaderOnly, kEndsEarly},
                      BadFile{"sized_header_only", sizedHeaderOnly, kEndsEarly},
                      BadFile{"bad_huffman_code", badHuffmanCode, kCorrupt},
                      BadFile{"restart_marker_out_of_sequence", restartMarkerOutOfSequence, kCorrupt},
                      BadFile{"start_marker_then_junk", startMarkerThenJunk, "damaged JPEG"},
                      BadFile{"huge_png", hugePng, kTooLarge}, BadFile{"truncated_png", truncatedPng, "damaged"},
                      BadFile{"png_cut_in_its_header", pngCutInItsHeader, "damaged"},
                      BadFile{"bmp", bmpFile, kNotAnImage}, BadFile{"tiff", tiffFile, kNotAnImage},
                      BadFile{"webp", webpFile, kNotAnImage}, BadFile{"ppm", ppmFile, kNotAnImage},
                      BadFile{"gif", gifHeader, kNotAnImage},
                      BadFile{"dicom_named_jpg", dicomNamedJpg, kNotAnImage},
                      BadFile{"jpeg_start_then_dicom", jpegStartThenDicom, "damaged JPEG"},
                      BadFile{"damaged_13000_header", damaged13000Header, kTooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageRead, MissingFileAndFolderFailNamingThem) {
    TempDir dir;
    EXPECT_THROW(my_imread(dir / "absent.jpg"), ImageFileError);
    // A folder exists and can even be opened, yet must end in the same exception type as a missing
    // file.
    EXPECT_THROW(my_imread(dir.path()), ImageFileError);
}

// A FIFO or a device named like a photograph: refused as unreadable at once, never waited on. A reader
// that blocks is released by opening the FIFO's other end, so the test fails instead of hanging.
TEST(ImageRead, FilesThatAreNotRegularAreRefusedWithoutBlocking) {
    TempDir dir;
    const auto fifo = dir / "fifo.jpg";
    // Opening a FIFO to read normally blocks until someone opens it to write, and nobody does
    // here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, dir / "link_to_fifo.jpg");
    // The link shows that the check looks at what a path leads to, and /dev/zero is a source that
    // would never end if it were read.
    for (const std::filesystem::path& path : {fifo, dir / "link_to_fifo.jpg", std::filesystem::path("/dev/zero")}) {
        // The read runs on a thread of its own so that this one can notice when it hangs.
        auto read = std::async(std::launch::async, [path] {
            try {
                my_imread(path);
                return std::string("read succeeded");
            } catch (const ImageFileError& e) {
                return std::string(e.what());
            }
        });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // O_NONBLOCK makes this open fail at once when no reader has the FIFO open, so the
            // test cannot get stuck here itself. When it succeeds, the blocked reader's open
            // returns, and closing the writer gives it the end of the file.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << path << ": the reader blocked";
            if (writer >= 0) ::close(writer);
            // The future of std::async waits for its task when destroyed anyway, so the reader has
            // to be released before the loop goes on.
            read.wait();
            continue;
        }
        const std::string message = read.get();
        EXPECT_NE(message.find(path.string()), std::string::npos) << message;
        EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
    }
}

TEST(ImageRead, CorruptEntropyDataNeverCrashes) {
    const std::string photo = photographBytes();
    if (photo.empty()) GTEST_SKIP() << "no test photograph installed";
    TempDir dir;
    std::string damaged = photo;
    // 200 bytes from a third of the way in, filled with a pattern that depends only on the
    // position, so each run sees the same damage.
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 200; ++i) damaged[i] = static_cast<char>(i * 7);
    test::writeFile(dir / "d.jpg", damaged);
    try {
        // Both outcomes are accepted: a picture of the photograph's full size, or an error naming
        // the file. A picture of another size fails.
        EXPECT_EQ(my_imread(dir / "d.jpg").image.size(), cv::Size(548, 342));
    } catch (const ImageFileError& e) {
        EXPECT_NE(std::string(e.what()).find("d.jpg"), std::string::npos);
    }
}

// Damage inside the directories (not in the header) is skipped by the parser or refused; either way
// the read, and the write of what was read, end with a result or an error naming the file, never a
// crash.
TEST(ImageRead, MutatedExifBlocksNeverCrash) {
    TempDir dir;
    // A thumbnail and a GPS entry are included so that the damage can also strike those
    // directories and the offsets leading to them.
    const std::string thumbnail = test::encodeWithOpenCv(test::quadrantImage(16, 12));
    const std::string exif = test::buildExif({{"Exif.Image.Orientation", "6"},
                                              {"Exif.Image.Make", "Maker"},
                                              {"Exif.Photo.DateTimeOriginal", "2024:01:02 03:04:05"},
                                              {"Exif.GPSInfo.GPSLatitude", "35/1 40/1 0/1"}},
                                             thumbnail);
    const std::string picture = test::encodeWithOpenCv(test::quadrantImage(24, 16));
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 random(7);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string damaged = exif;
        // One to four bytes are hit; round 6, for example, hits 1 + 6 % 4 = 3. The offset starts
        // at 8, which keeps the TIFF header whole and the damage inside the directories.
        for (int hit = 0; hit < 1 + round % 4; ++hit)
            damaged[8 + random() % (damaged.size() - 8)] = static_cast<char>(random());
        // Each fifth round also cuts the block, never below its 8 header bytes, so that offsets
        // point past the end.
        if (round % 5 == 0) damaged.resize(8 + random() % (damaged.size() - 8));
        test::writeFile(dir / "m.jpg", test::spliceMarkers(picture, {test::exifMarker(damaged)}));
        try {
            const ImageFile file = my_imread(dir / "m.jpg");
            // The pixel count is compared and not the size, because the damage may have changed
            // the orientation: 24 × 16 and 16 × 24 both hold 384.
            EXPECT_EQ(file.image.total(), 24u * 16u);
            // The record just read goes straight into a write, so a dictionary parsed from damaged
            // bytes has to survive being written too.
            my_imwrite(dir / "w.jpg", file.image, false, 300, &file.colour, true);
        } catch (const ImageFileError& e) {
            // A refusal may come from the read or from the write, hence the two names accepted
            // below.
            ++refused;
            EXPECT_TRUE(std::string(e.what()).find("m.jpg") != std::string::npos ||
                        std::string(e.what()).find("w.jpg") != std::string::npos);
        }
    }
    // The number goes into the test report and is not checked: how many damaged blocks are refused
    // is no promise of the reader.
    RecordProperty("refused", refused);
}

TEST(ImageRead, LargestExifBlockIsRead) {
    TempDir dir;
    const std::string comment(60000, 'c');
    const std::string exif = test::buildExif({{"Exif.Image.Make", "M"}, {"Exif.Image.ImageDescription", comment}});
    // Guards the test itself: had the builder shortened the comment, the read below would prove
    // nothing about large blocks. The 60,000 characters stay within the 65,533 bytes a single JPEG
    // segment can carry.
    ASSERT_GT(exif.size(), 60000u);
    test::writeFile(dir / "e.jpg", test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(8, 8)),
                                                       {test::exifMarker(exif)}));
    const ImageFile file = my_imread(dir / "e.jpg");
    ASSERT_TRUE(file.colour.exif);
    EXPECT_EQ(file.colour.exif->text("0th", 270), comment);
}

TEST(ImageRead, SourceFileIsLeftUntouched) {
    TempDir dir;
    // Orientation 6 makes the reader turn the picture, the case in which changing the source would
    // be tempting.
    const std::string jpeg = orientedJpeg(test::quadrantImage(40, 30), 6);
    test::writeFile(dir / "p.jpg", jpeg);
    const auto before = std::filesystem::last_write_time(dir / "p.jpg");
    const ImageFile file = my_imread(dir / "p.jpg");
    // The write goes to another file but uses the source's colour record, so reading and writing
    // are both covered.
    my_imwrite(dir / "out.jpg", file.image, false, 300, &file.colour, true);
    EXPECT_EQ(test::readFile(dir / "p.jpg"), jpeg);
    // Equal bytes alone would not show a file rewritten with the same content; the time of last
    // change can.
    EXPECT_EQ(std::filesystem::last_write_time(dir / "p.jpg"), before);
}

}  // namespace
}  // namespace kadrello::render
