// The JPEG writer, checked by reading its files back with libjpeg and Exiv2 directly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <ctime>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "render/image_io.h"
#include "support/jpeg_probe.h"
#include "support/test_support.h"

namespace kadrello::render {
namespace {

using test::TempDir;

// Shared by sourceRecord, which embeds it, and WriterModeTest, which compares the written profile
// with it byte for byte, so both must keep using this one string.
const std::string kProfile = test::fakeIccProfile(5000);

// A source photograph's record as the reader hands it on: profile, and EXIF with the tags the writer
// must change, drop and keep.
ColourRecord sourceRecord(bool withIcc, bool withExif) {
    // The record comes from a real round trip: a JPEG is built here, then read with my_imread. It
    // is returned by value and used after this directory object has gone out of scope.
    TempDir dir;
    std::vector<test::AppMarker> markers;
    if (withExif) {
        // At 20 × 15 the old thumbnail differs in size from the 107 × 160 one expected after a
        // rewrite, so a writer that kept it would be noticed.
        const std::string thumbnail = test::encodeWithOpenCv(test::quadrantImage(20, 15));
        markers.push_back(test::exifMarker(test::buildExif(
            {{"Exif.Image.Orientation", "6"},
             {"Exif.Image.Make", "Kadrello Test Camera"},
             {"Exif.Image.Model", "Model 1"},
             {"Exif.Image.Software", "Camera firmware"},
             {"Exif.Image.DateTime", "2020:01:01 00:00:00"},
             {"Exif.Image.XResolution", "72/1"},
             {"Exif.Image.YResolution", "72/1"},
             {"Exif.Image.ResolutionUnit", "2"},
             {"Exif.Photo.DateTimeOriginal", "2023:04:05 06:07:08"},
             {"Exif.Photo.MakerNote", "1 2 3 4 5 6 7 8"},
             {"Exif.Photo.PixelXDimension", "4000"},
             {"Exif.Photo.PixelYDimension", "3000"},
             {"Exif.GPSInfo.GPSLatitudeRef", "N"},
             {"Exif.GPSInfo.GPSLatitude", "35/1 40/1 0/1"}},
            thumbnail)));
    }
    if (withIcc)
        for (auto& m : test::iccMarkers(kProfile)) markers.push_back(m);
    test::writeFile(dir / "src.jpg", test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(64, 48)), markers));
    return my_imread(dir / "src.jpg").colour;
}

// Takes width first, while cv::Mat takes rows first, hence the swap below. The pixels come from
// OpenCV's running random generator, so two calls give different pictures; a test that compares
// pixels has to keep the one it wrote.
cv::Mat sheet(int width = 2000, int height = 3000) {
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, 0, 255);
    cv::GaussianBlur(image, image, cv::Size(9, 9), 3);
    return image;
}

// Shifts the time by nine hours and formats it as UTC, so the result does not depend on the
// machine's time zone: 0 gives "1970:01:01 09:00:00". The fields have fixed width and run from
// year to second, so comparing two such strings as text also compares their times.
std::string japanTime(std::time_t utc) {
    utc += 9 * 3600;
    std::tm fields{};
    gmtime_r(&utc, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &fields);
    return text;
}

// Which optional parts a normal-mode file carries, by the colour record and the check box.
struct ModeCase {
    const char* name;
    // Handed to my_imwrite as its last argument; when false, even a full record must leave no
    // trace in the file.
    bool colourSpaceOn;
    // False passes a null record, whatever the next two fields say.
    bool withRecord;
    bool icc;
    bool exif;
    bool expectIcc;
    bool expectExif;
    // Whether Huffman tables other than the standard ones are expected. In the table below this
    // holds exactly for the rows where a profile or EXIF is expected.
    bool expectOptimised;
};

class WriterModeTest : public ::testing::TestWithParam<ModeCase> {};

// The size, quality, density and sampling checks are the same for each row; the last few checks
// depend on the row.
TEST_P(WriterModeTest, WritesQualityDensitySubsamplingAndOnlyTheAskedParts) {
    const ModeCase& c = GetParam();
    TempDir dir;
    const ColourRecord record = sourceRecord(c.icc, c.exif);
    const cv::Mat image = sheet(300, 200);
    my_imwrite(dir / "out.jpg", image, false, 300, c.withRecord ? &record : nullptr, c.colourSpaceOn);

    const test::JpegFacts facts = test::probeJpeg(test::readFile(dir / "out.jpg"));
    EXPECT_EQ(facts.width, 300);
    EXPECT_EQ(facts.height, 200);
    // At quality 100 libjpeg's scale factor is 200 - 2 × 100 = 0, and each table entry is then
    // raised to the minimum of 1.
    EXPECT_TRUE(facts.allQuantOne) << "quality 100";
    EXPECT_TRUE(facts.jfif);
    // Unit 1 means dots per inch in the JFIF header, so the 300 passed in must appear unconverted
    // in both densities.
    EXPECT_EQ(facts.densityUnit, 1);
    EXPECT_EQ(facts.xDensity, 300);
    EXPECT_EQ(facts.yDensity, 300);
    // Luma at 2 × 2 against chroma at 1 × 1 is 4:2:0: chroma is stored at half the width and half
    // the height.
    EXPECT_EQ(facts.lumaH, 2);
    EXPECT_EQ(facts.lumaV, 2);
    EXPECT_EQ(facts.chromaH, 1);
    EXPECT_EQ(facts.chromaV, 1);
    EXPECT_EQ(facts.hasExif, c.expectExif);
    EXPECT_EQ(facts.icc.has_value(), c.expectIcc);
    if (c.expectIcc) EXPECT_EQ(*facts.icc, kProfile);
    EXPECT_EQ(!facts.standardHuffman, c.expectOptimised);
}

// The lambda turns each row's name into the test's suffix, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterModeTest,
    ::testing::Values(ModeCase{"BoxOffKeepsNothing", false, true, true, true, false, false, false},
                      ModeCase{"ProfileAndExif", true, true, true, true, true, true, true},
                      ModeCase{"ProfileOnly", true, true, true, false, true, false, true},
                      ModeCase{"ExifOnly", true, true, false, true, false, true, true},
                      ModeCase{"RecordWithNeither", true, true, false, false, false, false, false},
                      ModeCase{"NoRecord", true, false, false, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegWriter, RewritesTheExifBlockAsSpecified) {
    TempDir dir;
    const ColourRecord record = sourceRecord(true, true);
    const cv::Mat image = sheet(2000, 3000);
    // The writer reads the clock itself, so the stamp can't be known exactly. Taking the time on
    // both sides of the call gives a range that holds even if a second ticks over during the
    // write.
    const std::time_t before = std::time(nullptr);
    my_imwrite(dir / "out.jpg", image, false, 300, &record, true);
    const std::time_t after = std::time(nullptr);

    const test::ExifView exif = test::exifOf(dir / "out.jpg");
    const std::string stamp = exif.value("Exif.Image.DateTime");
    EXPECT_TRUE(stamp >= japanTime(before) && stamp <= japanTime(after)) << stamp;
    // The source said 6. The reader already turns the pixels upright, so keeping that value would
    // make viewers turn the picture a second time.
    EXPECT_EQ(exif.value("Exif.Image.Orientation"), "1");
    EXPECT_EQ(exif.value("Exif.Image.Software"), "kadrello");
    EXPECT_FALSE(exif.has("Exif.Image.XResolution"));
    EXPECT_FALSE(exif.has("Exif.Image.YResolution"));
    EXPECT_FALSE(exif.has("Exif.Photo.MakerNote"));
    // The source claimed 4000 × 3000; these must be the size of the sheet being written.
    EXPECT_EQ(exif.value("Exif.Photo.PixelXDimension"), "2000");
    EXPECT_EQ(exif.value("Exif.Photo.PixelYDimension"), "3000");
    // Everything else as the source had it.
    EXPECT_EQ(exif.value("Exif.Image.Make"), "Kadrello Test Camera");
    EXPECT_EQ(exif.value("Exif.Image.Model"), "Model 1");
    EXPECT_EQ(exif.value("Exif.Image.ResolutionUnit"), "2");
    EXPECT_EQ(exif.value("Exif.Photo.DateTimeOriginal"), "2023:04:05 06:07:08");
    EXPECT_EQ(exif.value("Exif.GPSInfo.GPSLatitudeRef"), "N");
    EXPECT_EQ(exif.value("Exif.GPSInfo.GPSLatitude"), "35/1 40/1 0/1");

    // The new thumbnail: 107 × 160 for a 2000 × 3000 sheet, a decodable JPEG without a profile.
    ASSERT_FALSE(exif.thumbnail.empty());
    const test::JpegFacts thumb = test::probeJpeg(exif.thumbnail);
    EXPECT_EQ(thumb.width, 107);
    EXPECT_EQ(thumb.height, 160);
    EXPECT_FALSE(thumb.icc);
    // The standard luma table starts with 16, and quality 75 scales it by 50 %: (16 × 50 + 50) /
    // 100 = 8 in whole numbers.
    EXPECT_EQ(thumb.lumaQuant0, 8) << "the encoder's default quality 75";
    const cv::Mat decoded = cv::imdecode(std::vector<uchar>(exif.thumbnail.begin(), exif.thumbnail.end()), cv::IMREAD_COLOR);
    ASSERT_FALSE(decoded.empty());
    // Distance between the two average colours over the channels. The sheet averages about 127 per
    // channel, so a black thumbnail would be off by some 220.
    EXPECT_LT(cv::norm(cv::mean(decoded) - cv::mean(image)), 10.0);
}

// Exiv2 decodes a maker note it recognises into separate groups of keys, so erasing the single
// MakerNote key is not enough to get rid of it.
TEST(JpegWriter, ParsedMakerNoteIsRemovedWithAllItsGroups) {
    TempDir dir;
    const std::string exif = test::buildExif(
        {{"Exif.Image.Make", "Canon"}, {"Exif.Canon.ModelID", "123"}, {"Exif.CanonCs.Macro", "1"}});
    test::writeFile(dir / "src.jpg",
                    test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(20, 20)), {test::exifMarker(exif)}));
    // Without this check the loop at the end could pass merely because the source never held such
    // keys.
    ASSERT_TRUE(test::exifOf(dir / "src.jpg").has("Exif.Canon.ModelID")) << "fixture carries a maker note";
    const ColourRecord record = my_imread(dir / "src.jpg").colour;
    my_imwrite(dir / "out.jpg", sheet(30, 20), false, 300, &record, true);
    const test::ExifView written = test::exifOf(dir / "out.jpg");
    EXPECT_EQ(written.value("Exif.Image.Make"), "Canon");
    // Looks at keys alone, since the Make value, which must survive, contains the same word.
    for (const auto& [key, value] : written.entries) {
        EXPECT_EQ(key.find("Canon"), std::string::npos) << key;
        EXPECT_NE(key, "Exif.Photo.MakerNote");
    }
}

// The source has none of the tags that get erased, and no orientation or pixel size either.
// Erasing must tolerate absent tags, and the new values must be added rather than just replaced.
TEST(JpegWriter, SourceWithoutTheRemovedTagsIsWrittenAllTheSame) {
    TempDir dir;
    test::writeFile(dir / "src.jpg",
                    test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(20, 20)),
                                        {test::exifMarker(test::buildExif({{"Exif.Image.Make", "M"}}))}));
    const ColourRecord record = my_imread(dir / "src.jpg").colour;
    my_imwrite(dir / "out.jpg", sheet(50, 40), false, 300, &record, true);
    const test::ExifView exif = test::exifOf(dir / "out.jpg");
    EXPECT_EQ(exif.value("Exif.Image.Orientation"), "1");
    EXPECT_EQ(exif.value("Exif.Photo.PixelXDimension"), "50");
    EXPECT_EQ(test::probeJpeg(exif.thumbnail).width, 50) << "a small picture is not enlarged";
}

TEST(JpegWriter, ThumbnailSizesKeepTheAspectRatioClosest) {
    EXPECT_EQ(thumbnailSize(2000, 3000), cv::Size(107, 160));
    EXPECT_EQ(thumbnailSize(3000, 2000), cv::Size(160, 107));
    EXPECT_EQ(thumbnailSize(1000, 1000), cv::Size(160, 160));
    EXPECT_EQ(thumbnailSize(160, 100), cv::Size(160, 100));
    EXPECT_EQ(thumbnailSize(1, 1), cv::Size(1, 1));
    // 10 × 160 / 5000 = 0.32 would round to 0, which is no valid image size, so the short side is
    // held at 1.
    EXPECT_EQ(thumbnailSize(5000, 10), cv::Size(160, 1));
    EXPECT_EQ(thumbnailSize(10, 5000), cv::Size(1, 160));
    EXPECT_EQ(thumbnailSize(1051, 1500), cv::Size(112, 160));  // 112.1 rounds down
}

TEST(JpegWriter, DensityFollowsTheResolution) {
    TempDir dir;
    for (int dppi : {72, 300, 350, 600, 1200}) {
        my_imwrite(dir / "out.jpg", sheet(30, 20), false, dppi);
        const test::JpegFacts facts = test::probeJpeg(test::readFile(dir / "out.jpg"));
        EXPECT_EQ(facts.xDensity, dppi);
        EXPECT_EQ(facts.yDensity, dppi);
    }
}

// With the plain flag set, the resolution, record and colour switch passed along must have no
// effect: the file equals OpenCV's own encoding at quality 100.
TEST(JpegWriter, PlainModeWritesOpenCvsBytesAndOverwrites) {
    TempDir dir;
    const cv::Mat image = sheet(354, 472);
    // An existing file stands in the way, so the byte comparison also shows that nothing of the
    // old contents survives.
    test::writeFile(dir / "crop.jpg", std::string(100000, 'x'));
    const ColourRecord record = sourceRecord(true, true);
    my_imwrite(dir / "crop.jpg", image, true, 600, &record, true);
    EXPECT_EQ(test::readFile(dir / "crop.jpg"), test::encodeWithOpenCv(image, 100));
}

TEST(JpegWriter, OnePixelSheetWithExifGetsAOnePixelThumbnail) {
    TempDir dir;
    const ColourRecord record = sourceRecord(false, true);
    my_imwrite(dir / "one.jpg", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), false, 300, &record, true);
    const test::ExifView exif = test::exifOf(dir / "one.jpg");
    EXPECT_EQ(exif.value("Exif.Photo.PixelXDimension"), "1");
    EXPECT_EQ(test::probeJpeg(exif.thumbnail).width, 1);
}

// True when the folder holds exactly this one entry. The iterator also lists hidden files, so a
// leftover temporary makes it false.
bool onlyFile(const std::filesystem::path& folder, const std::string& name) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names == std::vector<std::string>{name};
}

TEST(JpegWriter, LongJapaneseFileNamesAreWritten) {
    TempDir dir;
    std::string name;
    while (name.size() < 240) name += "証明写真";
    // The four characters take 12 bytes in UTF-8, so twenty copies make exactly 240 and the cut
    // splits no character. Only 11 bytes are left below the limit, so a temporary name made by
    // lengthening this one would have little room.
    name = name.substr(0, 240) + ".jpg";  // 244 bytes: near the file system's 255
    my_imwrite(dir / name, sheet(20, 20));
    EXPECT_TRUE(onlyFile(dir.path(), name));
}

TEST(JpegWriter, EnormousProfileIsCarriedWhole) {
    TempDir dir;
    ColourRecord record;
    // One APP2 marker holds at most 65519 profile bytes after its 14-byte header, so 300000 bytes
    // need five markers that must be numbered and joined correctly.
    record.icc = test::fakeIccProfile(300000);
    my_imwrite(dir / "out.jpg", sheet(40, 30), false, 300, &record, true);
    const test::JpegFacts facts = test::probeJpeg(test::readFile(dir / "out.jpg"));
    ASSERT_TRUE(facts.icc);
    EXPECT_EQ(*facts.icc, *record.icc);
}

// Failed writes: an error naming the file, the previous file (if any) intact, no temporary left.
TEST(JpegWriter, FailedWritesLeaveNothingHalfWritten) {
    TempDir dir;
    const std::string previous = "previous contents";
    test::writeFile(dir / "out.jpg", previous);
    const cv::Mat grey(10, 10, CV_8UC1, cv::Scalar(5));
    const cv::Mat bgra(10, 10, CV_8UC4, cv::Scalar::all(5));
    // One channel, four channels and no pixels at all: each must be refused with the project's own
    // error type, as another exception would escape the catch and fail the test.
    for (const cv::Mat& bad : {grey, bgra, cv::Mat()}) {
        try {
            my_imwrite(dir / "out.jpg", bad);
            ADD_FAILURE() << "write succeeded";
        } catch (const ImageFileError& e) {
            EXPECT_NE(std::string(e.what()).find((dir / "out.jpg").string()), std::string::npos);
        }
    }
    EXPECT_THROW(my_imwrite(dir / "out.jpg", sheet(10, 10), false, -3), ImageFileError);
    // JFIF stores density in 16 bits, so 65535 is the largest value it can hold.
    EXPECT_THROW(my_imwrite(dir / "out.jpg", sheet(10, 10), false, 70000), ImageFileError);
    EXPECT_THROW(my_imwrite(dir / "out.jpg", cv::Mat(), true), ImageFileError);
    // Checked after six refused writes to the same name, in both normal and plain mode.
    EXPECT_EQ(test::readFile(dir / "out.jpg"), previous);
    EXPECT_TRUE(onlyFile(dir.path(), "out.jpg"));

    EXPECT_THROW(my_imwrite(dir / "missing" / "out.jpg", sheet(10, 10)), ImageFileError);
    // A folder already has the target's name. The write must fail, and must not put a file inside
    // that folder instead.
    std::filesystem::create_directory(dir / "taken.jpg");
    EXPECT_THROW(my_imwrite(dir / "taken.jpg", sheet(10, 10)), ImageFileError);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "taken.jpg"));
}

// A process killed during a write leaves its hidden temporary file behind. The next write into the
// folder removes such leftovers once they are old enough that no running write can hold them, and
// nothing else, not even names that only look alike.
TEST(JpegWriter, FirstWriteIntoAFolderRemovesStaleTemporaryFilesOnly) {
    namespace fs = std::filesystem;
    TempDir dir, outside;
    // The time is set back after writing, because writing the contents would set it to now again.
    const auto makeFile = [](const fs::path& file, std::chrono::hours age) {
        test::writeFile(file, "sheet bytes");
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
    };
    const std::string stale = ".kadrello-a1b2c3d4e5f6.part";
    // Both removable files fit the pattern of twelve lower-case letters or digits; at two and
    // three hours they are old enough. The exact age limit is not pinned down here.
    makeFile(dir / stale, std::chrono::hours(2));
    makeFile(dir / ".kadrello-0123456789az.part", std::chrono::hours(3));
    const std::vector<std::string> kept = {
        ".kadrello-zzzzzzzzzzzz.part",   // written a moment ago: a write may still hold it
        ".kadrello-a1b2c3d4e5f.part",    // one character short
        ".kadrello-A1B2C3D4E5F6.part",   // not our alphabet
        "kadrello-a1b2c3d4e5f6.part",    // not hidden
        ".kadrello-a1b2c3d4e5f6.part.jpg",
        "photo.jpg",
    };
    // Apart from the first, these are five hours old, older than the files that get removed, so it
    // must be their names that save them.
    for (const auto& name : kept)
        makeFile(dir / name, name == kept[0] ? std::chrono::hours(0) : std::chrono::hours(5));
    fs::create_directory(dir / ".kadrello-folder12345.part");
    makeFile(outside / "target.jpg", std::chrono::hours(5));
    // The link's name fits the pattern and its target is five hours old, so a sweep that looked
    // through the link would take it for a stale file. Link and target must both survive.
    fs::create_symlink(outside / "target.jpg", dir / ".kadrello-link12345678.part");
    fs::create_directory(dir / "below");
    makeFile(dir / "below" / stale, std::chrono::hours(2));

    // The write itself triggers the sweep, so everything above has to be in place before it.
    my_imwrite(dir / "out.jpg", sheet(10, 10));

    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_FALSE(fs::exists(dir / ".kadrello-0123456789az.part"));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ".kadrello-folder12345.part"));
    EXPECT_TRUE(fs::is_symlink(dir / ".kadrello-link12345678.part"));
    EXPECT_TRUE(fs::exists(outside / "target.jpg"));
    EXPECT_TRUE(fs::exists(dir / "below" / stale)) << "only the folder written into is swept";
    EXPECT_TRUE(fs::exists(dir / "out.jpg"));
}

TEST(JpegWriter, ExifTooLongForOneMarkerFailsCleanly) {
    TempDir dir;
    // A marker's length field has 16 bits and counts its own two bytes, leaving 65533 for the
    // data. The description still fits in the source file, but the rewritten block also has to
    // hold a new 160 × 120 thumbnail and the added tags.
    const std::string description(65000, 'd');
    test::writeFile(dir / "src.jpg",
                    test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(20, 20)),
                                        {test::exifMarker(test::buildExif({{"Exif.Image.ImageDescription", description}}))}));
    const ColourRecord record = my_imread(dir / "src.jpg").colour;
    try {
        my_imwrite(dir / "out.jpg", sheet(400, 300), false, 300, &record, true);
        FAIL() << "written";
    } catch (const ImageFileError& e) {
        EXPECT_NE(std::string(e.what()).find("EXIF data is too long"), std::string::npos) << e.what();
    }
    // Neither the output nor a temporary file may remain after the refusal.
    EXPECT_TRUE(onlyFile(dir.path(), "src.jpg"));
}

}  // namespace
}  // namespace kadrello::render

namespace kadrello::render {
namespace {

// Loader threads and the batch worker read and write at the same time.
TEST(ImageFiles, ConcurrentReadsAndWritesGiveWholeResults) {
    TempDir dir;
    // One record is shared by the eight threads without a lock, so my_imwrite must treat it as
    // read-only.
    const ColourRecord record = sourceRecord(true, true);
    const std::string exif = test::buildExif({{"Exif.Image.Orientation", "6"}, {"Exif.Image.Make", "M"}});
    test::writeFile(dir / "src.jpg", test::spliceMarkers(test::encodeWithOpenCv(test::quadrantImage(120, 80)),
                                                         {test::exifMarker(exif)}));
    std::vector<std::thread> threads;
    // Threads only count problems here; the single check comes after they have been joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // The loop variable is captured by value because it changes while threads start. The rest
        // is captured by reference, which holds because the threads are joined before these locals
        // go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const ImageFile file = my_imread(dir / "src.jpg");
                // Orientation 6 means a quarter turn, so the stored 120 × 80 picture must arrive
                // as 80 × 120.
                if (file.image.size() != cv::Size(80, 120) || !file.colour.exif) ++failures;
                // Each thread overwrites its own file ten times, but the folder is shared, so one
                // write's clean-up must not remove another's temporary file.
                const auto out = dir / ("out" + std::to_string(t) + ".jpg");
                my_imwrite(out, file.image, false, 300, &record, true);
                if (test::exifOf(out).value("Exif.Photo.PixelXDimension") != "80") ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kadrello::render
