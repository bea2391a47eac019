// The rules of the sliders, apply-to-all and the navigation between photographs and sheet pages.
#include <gtest/gtest.h>

#include "preview/adjustment.h"
#include "preview/navigation.h"

namespace kadrello::test {
namespace {

using preview::SliderKey;

// Quality goes up one label per 500: (2500 - 2000) / 500 + 1 = 2. Sharpness keeps at least one
// decimal, so 0 reads "0.0".
TEST(Sliders, LabelsBesideSharpnessAndQuality)
{
    EXPECT_EQ(preview::sharpnessLabel(0.07), "0.07");
    EXPECT_EQ(preview::sharpnessLabel(0.1), "0.1");
    EXPECT_EQ(preview::sharpnessLabel(0), "0.0");
    EXPECT_EQ(preview::qualityLabel(2000), "1");
    EXPECT_EQ(preview::qualityLabel(2500), "2");
    EXPECT_EQ(preview::qualityLabel(3000), "3");
}

TEST(Sliders, EachCorrectionKeyWritesItsOwnEntry)
{
    struct Case {
        const char* key;
        PhotoParam expected;
    };
    // 1.25 is exact in binary, so the records can be compared with ==. Each expected record has it
    // in one field only, which also catches a write to a second field.
    for (const Case& c : {Case{"tate", {1.25, 0, 0, 0}}, Case{"yoko", {0, 1.25, 0, 0}},
                          Case{"kaiten", {0, 0, 1.25, 0}}, Case{"daisyou", {0, 0, 0, 1.25}}}) {
        const auto key = preview::sliderKey(c.key);
        ASSERT_TRUE(key && preview::isCorrection(*key)) << c.key;
        PhotoParam record;
        preview::setCorrection(record, *key, 1.25);
        EXPECT_EQ(record, c.expected) << c.key;
    }
    // "sharp" and "speed" are known keys without a place in the record, whereas an unknown name
    // such as "zoom" gives no key at all.
    EXPECT_FALSE(preview::isCorrection(*preview::sliderKey("sharp")));
    EXPECT_FALSE(preview::isCorrection(*preview::sliderKey("speed")));
    EXPECT_FALSE(preview::sliderKey("zoom"));
}

TEST(ApplyToAll, EveryOtherPhotographGetsItsOwnCopyForTheSelectedSizeOnly)
{
    trim::FolderSet folders;
    // The second list names gone.jpg but the first does not; only the first, the photographs still
    // in the set, decides who gets a copy.
    folders["A"] = {"/p/A", {"1.jpg", "2.jpg", "3.jpg"}, {"1.jpg", "2.jpg", "3.jpg", "gone.jpg"}, std::nullopt};
    folders["B"] = {"/p/B", {"1.jpg", "2.jpg", "3.jpg"}, {"1.jpg", "2.jpg", "3.jpg"}, std::nullopt};
    AdjustmentStore store;
    store["A"]["1.jpg"]["other"] = {9, 9, 9, 9};
    store["A"]["2.jpg"]["35x45"] = {7, 7, 7, 7};  // the shown photograph keeps its record object
    const PhotoParam shown{7, 7, 7, 7};
    preview::applyToAll(store, folders, "A", "2.jpg", "35x45", shown);

    int copies = 0;
    for (const std::string label : {"A", "B"})
        for (const std::string file : {"1.jpg", "2.jpg", "3.jpg"}) {
            EXPECT_EQ(store[label][file]["35x45"], shown) << label << file;
            // Adds 1 for each photograph except the shown one: 2 folders × 3 files - 1 = 5.
            copies += !(label == "A" && file == "2.jpg");
        }
    EXPECT_EQ(copies, 5);
    EXPECT_EQ(store["A"]["1.jpg"]["other"], (PhotoParam{9, 9, 9, 9}));
    EXPECT_FALSE(store["A"].contains("gone.jpg")) << "photographs left out of the set are not touched";
    // Changing one copy must leave its neighbour at 7, which proves that the records are not
    // shared.
    store["B"]["3.jpg"]["35x45"].tate = 1;
    EXPECT_EQ(store["B"]["2.jpg"]["35x45"].tate, 7);
}

TEST(Navigation, PhotographsWrapAroundAtBothEnds)
{
    struct Case {
        int from;
        std::size_t count;
        preview::Step step;
        int to;
    };
    // Stepping back from 0 of 5 gives 4 and forward from 4 gives 0; a single photograph stays at 0
    // either way.
    const Case cases[] = {
        {0, 5, preview::Step::Back, 4}, {4, 5, preview::Step::Next, 0}, {2, 5, preview::Step::Next, 3},
        {2, 5, preview::Step::Back, 1}, {0, 1, preview::Step::Back, 0}, {0, 1, preview::Step::Next, 0},
    };
    for (const Case& c : cases) {
        trim::page_state counters;
        counters.show_file_no = c.from;
        preview::stepPhoto(counters, c.count, c.step);
        EXPECT_EQ(counters.show_file_no, c.to) << c.from << " of " << c.count;
    }
}

TEST(Navigation, SheetPagesWrapAndShowTheirFirstPerson)
{
    // Six slots, four copies per person, five photographs: four pages.
    struct Case {
        int fromPage;
        preview::Step step;
        int page, firstPerson;
    };
    // The first person is page × 6 slots / 4 copies, rounded down: page 1 gives 6 / 4 = 1 and page
    // 3 gives 18 / 4 = 4. Such a person's copies may have begun on the page before.
    const Case cases[] = {
        {0, preview::Step::Next, 1, 1},
        {3, preview::Step::Next, 0, 0},
        {0, preview::Step::Back, 3, 4},
    };
    for (const Case& c : cases) {
        trim::page_state counters;
        counters.show_page_no = c.fromPage;
        // Five photographs × 4 copies need 20 slots, which fill three pages of six and part of a
        // fourth.
        counters.all_page_cnt = 4;
        preview::stepPage(counters, 4, 6, c.step);
        EXPECT_EQ(counters.show_page_no, c.page);
        EXPECT_EQ(counters.show_file_no, c.firstPerson);
    }
    // With one page, a step back wraps onto the same page and must not leave a negative number.
    trim::page_state single;
    single.all_page_cnt = 1;
    preview::stepPage(single, 2, 4, preview::Step::Back);
    EXPECT_EQ(single.show_page_no, 0);
    EXPECT_EQ(single.show_file_no, 0);
}

}  // namespace
}  // namespace kadrello::test
