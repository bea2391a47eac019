// One member of a model bundle, read by its name: the others are never opened, the member is read to
// its end so that its checksum is checked, and nothing larger than the limit is taken.
#include "ml/model_archive.h"

#include <gtest/gtest.h>

#include "ml/model_error.h"
#include "ml/support/zip_bundle.h"

namespace kadrello::ml {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kModel = "face_landmarks_detector.tflite";

Bytes modelBytes(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 251);
    return bytes;
}

std::string readError(const Bytes& zip, std::uint64_t limit = kMaxModelBytes) {
    try {
        readArchiveMember(zip, kModel, "face_landmarker.task", limit);
    } catch (const ModelError& e) {
        return e.what();
    }
    return "read";
}

// Members that no reader can open (a compression method nobody knows) and several MB of zeros lie beside
// the model: reading the model never opens them.
TEST(ArchiveMember, OnlyTheNamedMemberIsOpened) {
    Bytes zip = test::bundleBytes({{"face_detector.tflite", Bytes(8 << 20, 0)},
                                   {kModel, modelBytes(3000)},
                                   {"face_blendshapes.tflite", Bytes(6 << 20, 0)}});
    test::setHeaderField(zip, "face_detector.tflite", test::kMethodField, 0x7777);
    test::setHeaderField(zip, "face_blendshapes.tflite", test::kMethodField, 0x7777);
    EXPECT_EQ(readArchiveMember(zip, kModel, "face_landmarker.task"), modelBytes(3000));
    EXPECT_NE(readError(test::bundleBytes({{"face_landmarks_detector.tflite.bak", modelBytes(10)}})).find(
                  "face_landmarker.task: the archive holds no face_landmarks_detector.tflite"),
              std::string::npos);
}

struct DamagedMember {
    const char* name;
    std::size_t size;
    test::HeaderField field;
    std::uint32_t value;
    std::uint64_t limit;
    const char* reason;
};

void PrintTo(const DamagedMember& c, std::ostream* out) { *out << c.name; }

class DamagedArchiveMember : public ::testing::TestWithParam<DamagedMember> {};

TEST_P(DamagedArchiveMember, IsRefusedNamingTheMemberAndWhy) {
    const DamagedMember& d = GetParam();
    Bytes zip = test::bundleBytes({{kModel, modelBytes(d.size)}});
    if (d.field.width > 0) test::setHeaderField(zip, kModel, d.field, d.value);
    const std::string error = readError(zip, d.limit);
    EXPECT_EQ(error.rfind("face_landmarker.task/" + kModel + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(d.reason), std::string::npos) << error;
}

constexpr test::HeaderField kUnchanged{0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedArchiveMember,
    ::testing::Values(
        DamagedMember{"wrong_checksum", 3000, test::kCrcField, 0x12345678, kMaxModelBytes, "damaged (CRC error)"},
        // The header says more than the limit: refused before anything is allocated for it.
        DamagedMember{"stated_size_beyond_the_limit", 3000, test::kSizeField, 0x7fffffff, kMaxModelBytes,
                      "larger than the 268435456 bytes allowed"},
        DamagedMember{"larger_than_the_limit", 3000, kUnchanged, 0, 2999, "larger than the 2999 bytes allowed"},
        DamagedMember{"stated_size_short_of_the_data", 3000, test::kSizeField, 1000, kMaxModelBytes, "damaged"},
        // The header is within the limit but the data inflates past it: refused once the limit is passed.
        DamagedMember{"inflating_past_the_limit", 3000, test::kSizeField, 1000, 2000, "larger than the 2000 bytes allowed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveMember, AMemberExactlyAtTheLimitIsRead) {
    EXPECT_EQ(readArchiveMember(test::bundleBytes({{kModel, modelBytes(3000)}}), kModel, "t", 3000).size(), 3000u);
}

// A bundle holds a few models: an archive of more members than any bundle is refused before libzip
// reads its directory (a member's entry takes 46 bytes of it, so a few megabytes of file would be
// millions of members to read).
TEST(ArchiveMember, MoreMembersThanAnyBundleHoldsAreRefused) {
    for (const int others : {255, 256}) {
        test::BundleMembers members{{kModel, modelBytes(100)}};
        for (int i = 0; i < others; ++i) members["empty" + std::to_string(i)] = {};
        const std::string error = readError(test::bundleBytes(members));
        if (others == 255) EXPECT_EQ(error, "read");
        else EXPECT_EQ(error, "face_landmarker.task: not a model bundle: it holds 257 members, more than 256");
    }
    // Beyond 65535 members the count stands in the archive's 64-bit end record.
    test::BundleMembers many{{kModel, modelBytes(100)}};
    for (int i = 0; i < 70000; ++i) many["e" + std::to_string(i)] = {};
    EXPECT_EQ(readError(test::bundleBytes(many)), "face_landmarker.task: not a model bundle: it holds 70001 members, more than 256");
}

// The member's buffer is sized once from its header, with room for the read that finds its end: a member of
// 8 MB never takes a second buffer of twice that.
TEST(ArchiveMember, TheMemberIsReadIntoOneBufferOfItsSize) {
    const std::size_t size = std::size_t(8) << 20;
    const Bytes member = readArchiveMember(test::bundleBytes({{kModel, modelBytes(size)}}), kModel, "t");
    ASSERT_EQ(member.size(), size);
    EXPECT_LE(member.capacity(), size + (std::size_t(1) << 20));
}

}  // namespace
}  // namespace kadrello::ml
