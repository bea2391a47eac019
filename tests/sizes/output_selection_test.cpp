/*
 * Checks how an output size is found by name in the catalogue and how many pages a run needs.
 * getTboxinfo falls back to a default entry when the name is missing, whereas requireOutputEntry
 * throws; both are tried on the same small list. calcPage and get_person_num combine the entry's
 * slot count with the chosen number of photos per person.
 */
#include "sizes/output_selection.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/test_support.h"

using namespace kadrello;
using namespace kadrello::sizes;

namespace {

// Makes an entry whose slots all lie at the same place, since the tests here depend on the name
// and the number of slots, not on positions.
OutputEntryPtr entry(const std::string& name, int slots)
{
    auto photo = std::make_shared<const photoSizeClass>(name, 3.0, 4.0, 1.0, 0, 0);
    auto out = std::make_shared<outPutSizeClass>(name, 8.9, 12.7, slots == 1 ? 1 : 0);
    for (int i = 0; i < slots; ++i) {
        std::array<double, 2> centre{1.0, 1.0};
        out->addPlistByCenter(photo, 0, centre);
    }
    return out;
}

// The name "A" occurs twice with different slot counts, 1 and 4, so that taking the wrong one
// shows up in lookups and in page counts.
const TrimingList kList = {entry("sys_3cm×4cm", 1), entry("A", 1), entry("S6", 6), entry("S2", 2), entry("A", 4)};

}  // namespace

TEST(OutputSelection, LookupTakesTheFirstEntryOfTheName)
{
    // The entries are compared as pointers, so an equal copy would not pass.
    EXPECT_EQ(getTboxinfo(kList, "A"), kList[1]);
    EXPECT_EQ(getTboxinfo(kList, "sys_3cm×4cm"), kList[0]);
    test::StdoutCapture capture;
    // The third argument 1 turns off both the fallback and the printed notice: the caller gets a
    // null pointer.
    EXPECT_EQ(getTboxinfo(kList, "gone", 1), nullptr);
    EXPECT_EQ(capture.finish(), "");
}

TEST(OutputSelection, MissingEntryFallsBackToTheDefault)
{
    test::StdoutCapture capture;
    // The default is the second entry, the one after the built-in size.
    EXPECT_EQ(getTboxinfo(kList, "gone"), kList[1]);
    EXPECT_EQ(capture.finish(), "NO WAY\n");
    test::StdoutCapture quiet;
    // A list with the built-in size alone has no second entry to fall back to, so the lookup
    // throws.
    EXPECT_THROW(getTboxinfo(TrimingList{kList[0]}, "gone"), Error);
}

// A run or the page preview must not print another size than the chosen one: the strict lookup
// stops them with a message for the operator instead of falling back.
TEST(OutputSelection, RunsAndPagePreviewsStopWhenTheChosenEntryIsMissing)
{
    EXPECT_EQ(requireOutputEntry(kList, "S6"), kList[2]);
    // The first list has a default to fall back to and the other two have none; the outcome must
    // be the same.
    for (const TrimingList& list : {kList, TrimingList{kList[0]}, TrimingList{}}) {
        test::StdoutCapture capture;
        try {
            requireOutputEntry(list, "gone");
            ADD_FAILURE() << "no error for a list of " << list.size();
        } catch (const OutputEntryMissing& e) {
            EXPECT_EQ(std::string(e.what()),
                      "出力サイズ「gone」が選択中のサイズ設定にありません。出力サイズを選び直してください。");
        }
        EXPECT_EQ(capture.finish(), "NO WAY\n");
    }
}

TEST(OutputSelection, PhotosPerPersonAndPages)
{
    struct Case { std::string output; std::optional<std::string> photo_num; std::size_t files; std::int64_t pages; };
    // Pages are files times photos per person, divided by the slots and rounded up: 7 × 2 = 14
    // photos on 6 slots need 3 pages. For "A", 5 photos give 5 pages because the first "A" has one
    // slot; the second would give 2.
    const Case cases[] = {
        {"S6", "2枚/人", 7, 3},
        {"S2", "3枚/人", 4, 6},   // more per person than slots: used as it is
        {"S6", "6枚/人", 0, 0},
        {"A", "1枚/人", 5, 5},
        {"S6", "12枚/人", 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calcPage(kList, c.output, c.photo_num, c.files), c.pages) << *c.photo_num;
    // The pair holds the photos per person and then the slots of the entry.
    EXPECT_EQ(get_person_num(kList, "S6", "12枚/人"), (std::pair<std::int64_t, std::int64_t>{12, 6}));
    // Refused are a missing choice, zero, a leading zero, a full-width digit, a trailing space, a
    // missing number and a number too large for 64 bits.
    for (const std::optional<std::string>& bad :
         {std::optional<std::string>(), std::optional<std::string>("0枚/人"), std::optional<std::string>("01枚/人"),
          std::optional<std::string>("１枚/人"), std::optional<std::string>("1枚/人 "),
          std::optional<std::string>("枚/人"), std::optional<std::string>("99999999999999999999枚/人")})
        EXPECT_THROW(get_person_num(kList, "S6", bad), ValueError) << bad.value_or("False");
}
