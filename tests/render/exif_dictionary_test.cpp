// The EXIF dictionary's piexif-style access by group and tag number.
#include <gtest/gtest.h>

#include "render/exif_dictionary.h"
#include "support/jpeg_probe.h"

namespace kadrello::render {
namespace {

// The tests hand in temporary strings that are gone once the dictionary is made, so whatever it
// later answers with cannot lie in those bytes.
ExifDictionary parsed(const std::string& tiff) {
    return ExifDictionary::parse(reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size());
}

TEST(ExifDictionary, GroupsMapToTheirIfdsAndSurviveARoundTrip) {
    ExifDictionary exif = parsed(test::buildExif({{"Exif.Image.Make", "M"},
                                                  {"Exif.Photo.ISOSpeedRatings", "200"},
                                                  {"Exif.GPSInfo.GPSAltitudeRef", "0"},
                                                  {"Exif.Iop.InteroperabilityIndex", "R98"}}));
    // The numbers are the standard's decimal tags: 271 is Make, 34855 ISOSpeedRatings, GPS 5
    // GPSAltitudeRef and Interop 1 InteroperabilityIndex.
    EXPECT_EQ(exif.text("0th", 271), "M");
    EXPECT_EQ(exif.integer("Exif", 34855), 200);
    EXPECT_TRUE(exif.contains("GPS", 5));
    EXPECT_EQ(exif.text("Interop", 1), "R98");
    EXPECT_FALSE(exif.contains("1st", 513));
    EXPECT_FALSE(exif.thumbnail());
    // A group name the dictionary does not know throws, where a missing tag in a known group only
    // answers false.
    EXPECT_THROW(exif.tags("Makers"), ValueError);

    exif.setText("0th", 305, "kadrello");
    exif.setShort("0th", 274, 1);
    EXPECT_TRUE(exif.erase("0th", 271));
    // The second erase finds nothing left and says so without throwing.
    EXPECT_FALSE(exif.erase("0th", 271));
    const std::string jpeg = test::encodeWithOpenCv(test::quadrantImage(8, 8));
    exif.setThumbnail(jpeg);

    // Writing and parsing again means the checks below see only what reached the bytes: the two
    // tags set, the one erased, the thumbnail, and the ISO value nobody touched.
    const ExifDictionary again = parsed(exif.serialise());
    EXPECT_EQ(again.text("0th", 305), "kadrello");
    EXPECT_EQ(again.integer("0th", 274), 1);
    EXPECT_FALSE(again.contains("0th", 271));
    EXPECT_EQ(again.thumbnail(), jpeg);
    EXPECT_EQ(again.integer("Exif", 34855), 200);
}

TEST(ExifDictionary, DamagedBlocksAreRefused) {
    const std::string garbage = "not a tiff header at all";
    EXPECT_THROW(parsed(garbage), ExifFormatError);
    EXPECT_THROW(parsed(""), ExifFormatError);
}

TEST(ExifDictionary, CopiesAreIndependent) {
    ExifDictionary original = parsed(test::buildExif({{"Exif.Image.Make", "M"}}));
    ExifDictionary copy = original;
    copy.setText("0th", 271, "Other");
    EXPECT_EQ(original.text("0th", 271), "M");
}

}  // namespace
}  // namespace kadrello::render
