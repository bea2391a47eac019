/*
 * Checks how adjustmentsToSave turns the table of per-photo adjustments into the part worth
 * writing. A record equal to the default of its size is dropped, but its photograph keeps an entry
 * even when that entry ends up empty. What remains is cut at kMaxSavedAdjustments records, and
 * pastBound tells how many were cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/saved_adjustments.h"
#include "support/test_support.h"

namespace kadrello::shell {
namespace {

TEST(SavedAdjustments, LeavesOutTheRecordsEqualToTheirSizesDefault)
{
    const PhotoParam moved{1, 0, 0, 0};
    const PhotoParams defaults = {{"large", moved}};
    AdjustmentStore table;
    // With defaults given, "large" equals its default and goes, and "small" goes because a size
    // without a default is compared with zero. In 2.jpg the zero "large" differs from moved, so it
    // stays.
    table["A"]["1.jpg"] = {{"large", moved}, {"small", {}}, {"other", {0, 0, 0, 0.5}}};
    table["A"]["2.jpg"] = {{"large", {}}, {"small", {}}};
    const struct {
        const char* name;
        const PhotoParams* defaults;
        AdjustmentStore expected;
    } cases[] = {
        {"with defaults: the zero record of a size that has one is kept", &defaults,
         {{"A", {{"1.jpg", {{"other", {0, 0, 0, 0.5}}}}, {"2.jpg", {{"large", {}}}}}}}},
        {"without: zero is the default of every size", nullptr,
         {{"A", {{"1.jpg", {{"large", moved}, {"other", {0, 0, 0, 0.5}}}}, {"2.jpg", {}}}}}},
    };
    for (const auto& c : cases) {
        const SavedAdjustments saved = adjustmentsToSave(table, c.defaults);
        EXPECT_EQ(saved.table, c.expected) << c.name;
        EXPECT_EQ(saved.pastBound, 0u) << c.name;
    }
}

TEST(SavedAdjustments, KeepsTheFirstRecordsUpToTheBoundAndLogsTheRest)
{
    AdjustmentStore table;
    // p0 and p1 together fill the bound, so everything in p2 is left over.
    const std::size_t photos = 3, perPhoto = kMaxSavedAdjustments / 2;  // a photograph and a half too many
    for (std::size_t photo = 0; photo < photos; ++photo) {
        PhotoParams& sizes = table["A"]["p" + std::to_string(photo)];
        // Counting from 1'000'000 keeps the names equally long, so text order is number order and
        // the end() hint fits.
        for (std::size_t size = 0; size < perPhoto; ++size)
            sizes.emplace_hint(sizes.end(), "s" + std::to_string(1'000'000 + size), PhotoParam{0, 1, 0, 0});
    }
    test::StdoutCapture output;
    const SavedAdjustments saved = adjustmentsToSave(table, nullptr);
    const std::string log = output.finish();
    EXPECT_EQ(saved.pastBound, photos * perPhoto - kMaxSavedAdjustments);
    EXPECT_EQ(saved.table.at("A").at("p0"), table["A"]["p0"]);
    EXPECT_EQ(saved.table.at("A").at("p1"), table["A"]["p1"]);
    EXPECT_TRUE(saved.table.at("A").at("p2").empty()) << "the last photograph keeps its empty entry";
    EXPECT_NE(log.find(std::to_string(saved.pastBound) + " per-photo adjustments left out"), std::string::npos) << log;
}

}  // namespace
}  // namespace kadrello::shell
