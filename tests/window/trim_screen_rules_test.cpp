// The widget-free rules of a rebuild: renewing the options record, the clean-up of faceless photographs
// and emptied folders, seeding the adjustments, the photos-per-person choices and the counter limits;
// and the options record as the options file stores it.
#include <gtest/gtest.h>

#include "window/cut_param_json.h"
#include "window/trim_screen_rules.h"

using namespace kadrello;
using namespace kadrello::window;

namespace {

// Feeds the rebuild rules with plain records built in memory and checks both what each rule
// returns and what it does to the tables passed to it. The two size helpers differ in the
// constructor's last argument, 1 for a basic size with one photo slot and 0 for a sheet, and the
// sample list mixes both because several rules treat them differently. The clean-up tests call
// their rule repeatedly on the same tables, so the order of those calls matters: each starts from
// what the previous one left. The last tests turn the options record into JSON and back.
sizes::OutputEntryPtr basic(const std::string& name)
{
    auto entry = std::make_shared<sizes::outPutSizeClass>(name, 3.5, 4.5, 1);
    std::array<double, 2> centre{1.75, 2.25};
    entry->addPlistByCenter(sizes::makeBuiltinPhotoSize(), 0, centre);
    return entry;
}

// Each pass adds one photo slot, its centre shifted by 1.0 so that no two coincide. The number of
// slots is what the photos-per-person rules count.
sizes::OutputEntryPtr sheet(const std::string& name, int slots)
{
    auto entry = std::make_shared<sizes::outPutSizeClass>(name, 8.9, 12.7, 0);
    for (int i = 0; i < slots; ++i) {
        std::array<double, 2> centre{2.0 + i, 3.0};
        entry->addPlistByCenter(sizes::makeBuiltinPhotoSize(), 0, centre);
    }
    return entry;
}

// The order matters to the tests: the built-in size comes first, so the default output must be the
// second entry, "35×45". The one sheet stands between basic sizes, so a rule that stopped at the
// first sheet would miss "30×40" and "原寸".
sizes::TrimingList sampleList()
{
    return {basic(sizes::kBuiltinSizeName), basic("35×45"), sheet("L4", 4), basic("30×40"), basic("原寸")};
}

// The same names fill both file lists of the entry, and its last, optional member stays unset.
trim::dir_entry folder(std::vector<std::string> files)
{
    return {"/photos", files, files, std::nullopt};
}

}  // namespace

// With no earlier record, the output is the first entry after the built-in size and the resolution
// is the first one offered. Offering 350dpi instead of 300dpi shows that the resolution comes from
// the list and is not a fixed value.
TEST(RenewCutParam, AFreshRecordTakesTheDefaults)
{
    const trim::CutParam fresh = renewCutParam(std::nullopt, sampleList(), {"350dpi", "600dpi"});
    EXPECT_EQ(fresh.output, "35×45");
    EXPECT_TRUE(fresh.param.empty());
    EXPECT_FALSE(fresh.isOrig);
    EXPECT_EQ(fresh.ai_select, "AIセレクト無し");
    EXPECT_EQ(fresh.qr_select, "QR無し");
    EXPECT_EQ(fresh.seido_select, "上下判定通常");
    EXPECT_EQ(fresh.photo_num, std::optional<std::string>("1枚/人"));
    EXPECT_EQ(fresh.dpi_setting, "350dpi");
    EXPECT_TRUE(fresh.fuku_chk1);
    EXPECT_TRUE(fresh.fuku_chk2);
    EXPECT_FALSE(fresh.fuku_chk3);
    EXPECT_FALSE(fresh.nocut);
}

// Only the resolution is checked against what is offered now: 600dpi is still in the list and
// stays, 1200dpi is not and falls back to the first choice, 300dpi. An unset photos-per-person
// value has to stay unset and not turn into the default.
TEST(RenewCutParam, AKeptRecordKeepsItsValuesAndTableButNotAResolutionNoLongerOffered)
{
    trim::CutParam old;
    old.output = "L4";
    old.ai_select = "AI証明(1枚)";
    old.photo_num = std::nullopt;
    // One filled entry, so that the later comparison of the tables does not merely compare two
    // empty ones.
    old.param["A"]["a.jpg"]["35×45"] = {1, 2, 3, 4};
    for (const auto& [resolution, expected] : std::vector<std::pair<std::string, std::string>>{
             {"600dpi", "600dpi"}, {"1200dpi", "300dpi"}}) {
        old.dpi_setting = resolution;
        const trim::CutParam renewed = renewCutParam(old, sampleList(), {"300dpi", "600dpi"});
        EXPECT_EQ(renewed.dpi_setting, expected);
        EXPECT_EQ(renewed.output, "L4");
        EXPECT_EQ(renewed.ai_select, "AI証明(1枚)");
        EXPECT_EQ(renewed.photo_num, std::nullopt);
        EXPECT_EQ(renewed.param, old.param);
    }
}

TEST(OutputChoices, EveryEntryButTheBuiltInOneInListOrder)
{
    EXPECT_EQ(outputChoices(sampleList()), (std::vector<std::string>{"35×45", "L4", "30×40", "原寸"}));
}

// Labels come in two orders here. The result lists them in natural order, C9 before C10, while the
// tables' own keys come back in plain text order, C10 before C9.
TEST(RemoveFacelessPhotos, AFolderWhosePhotographsAllLackAFaceLeavesAndTheNextIsShown)
{
    trim::FolderSet dirs;
    dirs["B"] = folder({"b1.jpg"});
    dirs["A"] = folder({"a1.jpg", "a2.jpg"});
    dirs["C10"] = folder({"c.jpg"});
    dirs["C9"] = folder({"c.jpg"});
    trim::FacelessFiles faceless;
    trim::PageStates counters;
    for (const std::string label : {"B", "A", "C10", "C9"}) {
        // Naming a label with the index operator is enough to create its empty entry, so all three
        // tables start with the same four labels.
        faceless[label];
        counters[label];
    }
    faceless["A"] = {"a1.jpg", "a2.jpg"};

    // Both photographs of A are listed as faceless, so A empties. It is also the folder being
    // shown, so the rule has to name another one.
    const auto removal = removeFacelessPhotos(dirs, faceless, counters, "A");
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->label, "A");
    EXPECT_EQ(removal->current_dir, "B");  // first remaining label in natural order
    EXPECT_EQ(removal->remaining, (std::vector<std::string>{"B", "C9", "C10"}));
    // The label must leave all three tables together; a leftover entry would describe a folder
    // that no longer exists.
    for (const auto& labels : {dirs.keys(), faceless.keys(), counters.keys()})
        EXPECT_EQ(labels, (std::vector<std::string>{"B", "C10", "C9"}));
    EXPECT_FALSE(removeFacelessPhotos(dirs, faceless, counters, "B")) << "nothing else empties";
}

// The first pass empties A and returns before it reaches B. The second takes b.jpg out of B, which
// still holds b2.jpg, and goes on to empty C. The third finds nothing more to empty, so a caller
// has to repeat the call until it returns nothing.
TEST(RemoveFacelessPhotos, OneFolderPerPassAndTheShownFolderStaysWhenAnotherGoes)
{
    trim::FolderSet dirs;
    dirs["A"] = folder({"a.jpg"});
    dirs["B"] = folder({"b.jpg", "b2.jpg"});
    dirs["C"] = folder({"c.jpg"});
    trim::FacelessFiles faceless;
    trim::PageStates counters;
    for (const std::string label : {"A", "B", "C"})
        counters[label];
    faceless["A"] = {"a.jpg"};
    faceless["B"] = {"gone-before.jpg", "b.jpg"};  // a name taken out earlier is skipped
    faceless["C"] = {"c.jpg"};

    auto first = removeFacelessPhotos(dirs, faceless, counters, "B");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->label, "A");
    EXPECT_EQ(first->current_dir, "B");
    EXPECT_EQ(dirs["B"].files.size(), 2u) << "the pass stopped at the first emptied folder";
    auto second = removeFacelessPhotos(dirs, faceless, counters, "B");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->label, "C");
    EXPECT_EQ(dirs["B"].files, std::vector<std::string>{"b2.jpg"});
    EXPECT_FALSE(removeFacelessPhotos(dirs, faceless, counters, "B"));
}

// With no folder left to show, the removal is still reported, but with an empty current folder and
// no remaining labels. Callers must therefore handle an empty label.
TEST(RemoveFacelessPhotos, TheLastFolderLeavesAnEmptySet)
{
    trim::FolderSet dirs;
    dirs["A"] = folder({"a.jpg"});
    trim::FacelessFiles faceless;
    faceless["A"] = {"a.jpg"};
    trim::PageStates counters;
    counters["A"];
    const auto removal = removeFacelessPhotos(dirs, faceless, counters, "A");
    ASSERT_TRUE(removal);
    EXPECT_TRUE(removal->current_dir.empty());
    EXPECT_TRUE(removal->remaining.empty());
    EXPECT_TRUE(dirs.empty() && faceless.empty() && counters.empty());
}

TEST(SeedAdjustments, EveryBasicSizeGetsTheDefaultOrZerosAndSheetsNone)
{
    trim::FolderSet dirs;
    dirs["A"] = folder({"a1.jpg", "a2.jpg"});
    PhotoParams defaults;
    // The first of the four values is tate, which the copy check at the end changes.
    defaults["35×45"] = {1.5, -2, 10, 4};
    AdjustmentStore table;
    seedAdjustments(table, dirs, sampleList(), defaults);

    ASSERT_EQ(table["A"].size(), 2u);
    ASSERT_TRUE(table["A"].contains("a2.jpg"));
    const PhotoParams& sizes = table["A"]["a1.jpg"];
    std::vector<std::string> names;
    for (const auto& [name, record] : sizes)
        names.push_back(name);
    // Both name lists are sorted before the comparison, so the test does not depend on the order
    // in which the table yields its sizes.
    std::sort(names.begin(), names.end());
    std::vector<std::string> basics{sizes::kBuiltinSizeName, "35×45", "30×40", "原寸"};
    std::sort(basics.begin(), basics.end());
    EXPECT_EQ(names, basics) << "every basic size, the built-in one included; no sheet";
    EXPECT_EQ(sizes.at("35×45"), (PhotoParam{1.5, -2, 10, 4}));
    // "30×40" has no entry in the defaults, so its record is the zero one.
    EXPECT_EQ(sizes.at("30×40"), PhotoParam{});
    table["A"]["a1.jpg"]["35×45"].tate = 9;
    EXPECT_EQ(defaults.at("35×45").tate, 1.5) << "a seeded record is a copy";
}

// Seeding happens only when the whole table is empty. Here A has an entry without photographs and
// B has none at all, yet neither is filled in.
TEST(SeedAdjustments, ATableWithAnyEntryIsLeftAlone)
{
    trim::FolderSet dirs;
    dirs["A"] = folder({"a1.jpg"});
    dirs["B"] = folder({"b1.jpg"});
    AdjustmentStore table;
    // The index operator creates the empty entry for A; that alone makes the table count as
    // filled.
    table["A"];
    seedAdjustments(table, dirs, sampleList(), std::nullopt);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table["A"].empty());
}

// The choices run from one up to the number of slots and the default is the largest: a basic size
// offers only "1枚/人", a sheet with four slots ends at and defaults to "4枚/人".
TEST(PhotosPerPerson, ChoicesAndDefaultFollowTheSlots)
{
    EXPECT_EQ(photoNumChoices(*basic("35×45")), std::vector<std::string>{"1枚/人"});
    EXPECT_EQ(defaultPhotoNum(*basic("35×45")), "1枚/人");
    EXPECT_EQ(photoNumChoices(*sheet("L4", 4)), (std::vector<std::string>{"1枚/人", "2枚/人", "3枚/人", "4枚/人"}));
    EXPECT_EQ(defaultPhotoNum(*sheet("L4", 4)), "4枚/人");
}

// Both counters start at zero, so five files allow 0 to 4 and three pages allow 0 to 2. The two
// overruns are handled differently: the file goes to the last one, the page back to the first.
TEST(ClampCounters, PastTheLastPhotoShowsTheLastAndPastTheLastPageShowsTheFirst)
{
    struct Case {
        int file, page;
        std::int64_t pages;
        std::size_t files;
        int wantFile, wantPage;
    };
    // In turn: file 7 of 5 becomes 4; file 4 and page 2 are the last valid ones and stay; page 3
    // of 3 becomes 0; with no files at all, file 3 is left as it is instead of becoming -1.
    for (const Case c : {Case{7, 0, 3, 5, 4, 0}, Case{4, 2, 3, 5, 4, 2}, Case{0, 3, 3, 5, 0, 0},
                         Case{3, 0, 0, 0, 3, 0}}) {
        trim::page_state counters{c.file, c.page, c.pages};
        clampCounters(counters, c.files);
        EXPECT_EQ(counters.show_file_no, c.wantFile) << c.file << " of " << c.files;
        EXPECT_EQ(counters.show_page_no, c.wantPage) << c.page << " of " << c.pages;
    }
}

TEST(CutParamJson, RoundTripsInTheStoredKeyOrder)
{
    trim::CutParam record;
    record.output = "L4";
    record.photo_num = std::nullopt;
    record.dpi_setting = "600dpi";
    record.fuku_chk3 = true;
    // The label contains a slash, which must come back as part of one key and not split the table
    // into further levels.
    record.param["A/1"]["a.jpg"]["35×45"] = {0.5, -1, 2, 3};
    const shell::OrderedJson json = cutParamToJson(record);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    // The comparison is of a sequence, so a key that is added, dropped or moved fails here even if
    // its value survives the round trip.
    EXPECT_EQ(keys, (std::vector<std::string>{"output", "param", "isOrig", "ai_select", "qr_select", "seido_select",
                                              "photo_num", "dpi_setting", "fuku_chk1", "fuku_chk2", "fuku_chk3",
                                              "nocut"}));
    // An unset photos-per-person value is stored as false, not as null or a missing key, and
    // reading has to turn it back into an unset one.
    EXPECT_EQ(json["photo_num"], false);
    EXPECT_EQ(cutParamFromJson(json), record);
}

// A record may lack single options, but not its adjustment table: the last call has an output and
// no param, and yields no record at all.
TEST(CutParamJson, MissingKeysTakeTheirDefaultsAndARecordWithoutTableIsNone)
{
    const auto older = cutParamFromJson({{"output", "35×45"}, {"param", shell::OrderedJson::object()},
                                         {"dpi_setting", "300dpi"}, {"fuku_chk1", false}});
    ASSERT_TRUE(older);
    // A fresh record has this option on, so false shows that the stored value was read and not
    // replaced by the default.
    EXPECT_FALSE(older->fuku_chk1);
    EXPECT_FALSE(older->fuku_chk3);
    EXPECT_FALSE(older->nocut);
    EXPECT_EQ(older->ai_select, "AIセレクト無し");
    EXPECT_FALSE(cutParamFromJson({{"output", "35×45"}}));
}
