/*
 * Exercises the saved options from text to typed values and through the file on disk. parseOptions
 * turns text into RestoredOptions, where a value that does not fit is named in `problems` while
 * the others survive; restoreOptionsFile does this for a file and also deals with one that is
 * absent, damaged or not a regular file. writeOptionsFile is checked by restoring what it wrote.
 * Most tests start from soundRecord, change one thing in a copy and expect exactly the effect of
 * that change.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>

#include "core/errors.h"
#include "shell/persisted_options.h"
#include "support/test_support.h"

namespace kadrello::shell {
namespace {
namespace fs = std::filesystem;

// The shared starting point has to parse without a single problem, since the tests below compare
// the whole problem list with the one entry their edit causes. Its per-photo table is filled on
// purpose, so that the emptying on restore can be seen.
OrderedJson soundRecord()
{
    return OrderedJson::parse(R"({
      "param": {"output": "証明写真", "param": {"A": {"1.jpg": {"証明写真": {"tate": 1, "yoko": 0, "kaiten": 0, "daisyou": 2.5}}}},
                "isOrig": false, "ai_select": "AIセレクト無し", "qr_select": "QR無し", "seido_select": "上下判定通常",
                "photo_num": false, "dpi_setting": "300dpi", "fuku_chk1": true, "fuku_chk2": true,
                "fuku_chk3": false, "nocut": false},
      "speedval": 3000, "sharpval": 0.15, "setting": {"current_setting": "マージン無し設定"},
      "force_trim_check_state": "down", "delbg_check_state": "down", "current_back": "blue",
      "current_kyoudo": "ﾆｼﾞﾐ除去強", "color_space_check_state": "down", "output_dir": "/srv/out",
      "output_dir_state": "down",
      "tempSizeSetting": {"unit_spinner_save": "ﾋﾟｸｾﾙ", "unit_spinner": "mm（ﾐﾘﾒｰﾄﾙ）", "show_unit": "px",
                          "width_input": "600", "height_input": "800", "margin_input": "0",
                          "face_size_input": "400", "top_margin_input": "50"},
      "cut_default_val": {"証明写真": {"tate": 0.5, "yoko": -1, "kaiten": 0, "daisyou": 0}}})");
}

TEST(OptionsFile, ASoundRecordComesBackWithItsPerPhotoTableEmptied)
{
    const OrderedJson record = soundRecord();
    const RestoredOptions options = parseOptions(record.dump());
    EXPECT_TRUE(options.problems.empty());
    // Only the inner table is emptied in the expectation; the other keys of the record must come
    // back unchanged and in their places.
    OrderedJson expectedParam = record["param"];
    expectedParam["param"] = OrderedJson::object();
    EXPECT_EQ(options.cutParam, expectedParam);
    EXPECT_EQ(options.cutParam.begin().key(), "output") << "key order kept";
    EXPECT_EQ(options.setting, record["setting"]);
    EXPECT_EQ(options.speedval, 3000);
    EXPECT_EQ(options.sharpval, 0.15);
    EXPECT_EQ(options.sharpText, "0.15");
    EXPECT_EQ(options.cutDefaultVal, record["cut_default_val"]);
    EXPECT_EQ(options.forceTrimCheckState, "down");
    EXPECT_EQ(options.currentKyoudo, "ﾆｼﾞﾐ除去強");
    EXPECT_EQ(options.outputDir, "/srv/out");
    ASSERT_TRUE(options.tempSizeSetting);
    const TextEntries& dialog = *options.tempSizeSetting;
    // The second entry keeps its key but takes the value of unit_spinner_save: the record has
    // "mm（ﾐﾘﾒｰﾄﾙ）" under unit_spinner, and ﾋﾟｸｾﾙ comes back.
    EXPECT_EQ(dialog[1], (std::pair<std::string, std::string>("unit_spinner", "ﾋﾟｸｾﾙ")))
        << "the dialog reopens on the registered unit";
}

TEST(OptionsFile, AnOlderFileWithoutOptionalKeysIsNotAProblem)
{
    // Both param and setting are present though empty. Leaving out param is a problem, as the
    // "record missing" case below shows, whereas the keys checked here may be absent and then
    // simply hold no value.
    const RestoredOptions options = parseOptions(R"({"param": {}, "setting": {}})");
    EXPECT_TRUE(options.problems.empty());
    EXPECT_FALSE(options.speedval);
    EXPECT_FALSE(options.outputDir);
    EXPECT_FALSE(options.outputDirState);
    EXPECT_FALSE(options.tempSizeSetting);
}

TEST(OptionsFile, KeepsWhatIsValidAndNamesTheRest)
{
    // Each edit spoils one value, and `fallback` checks both that it is gone and, in several
    // cases, that a neighbour stayed. An adjustment set is dropped whole when keys are missing: L
    // with only tate goes, 証明写真 remains, so the size is 1. The dialog loses just the bad entry, 7
    // of 8 being left. For photo_num, false is accepted in the sound record but true is not.
    const struct {
        const char* name;
        std::function<void(OrderedJson&)> edit;
        std::string problem;
        std::function<bool(const RestoredOptions&)> fallback;
    } cases[] = {
        {"speed not a size", [](OrderedJson& r) { r["speedval"] = 1234; }, "speedval",
         [](auto& o) { return !o.speedval; }},
        {"sharpness as text", [](OrderedJson& r) { r["sharpval"] = "0.1"; }, "sharpval",
         [](auto& o) { return !o.sharpval; }},
        {"check state misspelt", [](OrderedJson& r) { r["delbg_check_state"] = "Down"; }, "delbg_check_state",
         [](auto& o) { return !o.delbgCheckState && o.forceTrimCheckState == "down"; }},
        {"output root a number", [](OrderedJson& r) { r["output_dir"] = 5; }, "output_dir",
         [](auto& o) { return !o.outputDir; }},
        {"size set not text", [](OrderedJson& r) { r["setting"]["current_setting"] = 3; }, "setting.current_setting",
         [](auto& o) { return o.setting.is_object() && !o.setting.contains("current_setting"); }},
        {"record missing", [](OrderedJson& r) { r.erase("param"); }, "param",
         [](auto& o) { return o.cutParam.empty() && o.speedval == 3000; }},
        {"record key of wrong kind", [](OrderedJson& r) { r["param"]["photo_num"] = true; }, "param.photo_num",
         [](auto& o) { return !o.cutParam.contains("photo_num") && o.cutParam.contains("output"); }},
        {"unknown record key", [](OrderedJson& r) { r["param"]["extra"] = 1; }, "param.extra",
         [](auto& o) { return !o.cutParam.contains("extra"); }},
        {"default adjustment incomplete", [](OrderedJson& r) { r["cut_default_val"]["L"] = {{"tate", 1}}; },
         "cut_default_val.L", [](auto& o) { return o.cutDefaultVal->size() == 1; }},
        {"dialog value a number", [](OrderedJson& r) { r["tempSizeSetting"]["width_input"] = 600; },
         "tempSizeSetting.width_input", [](auto& o) { return o.tempSizeSetting->size() == 7; }},
        {"unknown top-level key", [](OrderedJson& r) { r["theme"] = "dark"; }, "unknown theme",
         [](auto& o) { return o.speedval == 3000; }},
    };
    for (const auto& c : cases) {
        // A fresh record for each case keeps the edits from adding up, which would put more than
        // one name in the list.
        OrderedJson record = soundRecord();
        c.edit(record);
        const RestoredOptions options = parseOptions(record.dump());
        // Comparing the whole list also catches a second, unexpected complaint about the same
        // edit.
        EXPECT_EQ(options.problems, std::vector<std::string>{c.problem}) << c.name;
        EXPECT_TRUE(c.fallback(options)) << c.name;
    }
}

// Each number is held to the slider that shows it; the problem names the key, and the default stands
// in for that value alone.
TEST(OptionsFile, NumbersBeyondTheirSlidersFallBackToTheDefaultOrTheSlidersEnd)
{
    // Both helpers return a function that runs after they have returned, so the inner lambdas
    // capture by value; references to the parameters would dangle by the time the loop calls the
    // edit.
    const auto sharpness = [](double value) { return [value](OrderedJson& r) { r["sharpval"] = value; }; };
    const auto adjustment = [](const char* key, double value) {
        return [key, value](OrderedJson& r) { r["cut_default_val"]["証明写真"][key] = value; };
    };
    // The ends belong to the range: 0.25 is accepted and 0.2501 is not. What replaces a value
    // beyond it depends on the key. Sharpness is left unset, while an adjustment moves to the
    // nearer end, so tate -20.05 becomes -20 and daisyou 1e6 becomes 400. The limits are 20 either
    // way for tate and yoko, 400 for kaiten and daisyou. Adjustment keys left out of a case are
    // not compared.
    const struct {
        std::function<void(OrderedJson&)> edit;
        std::string problem;  // "" when the value is within its slider
        std::optional<double> sharpval;
        std::map<std::string, double> adjustment;  // the restored default adjustment of 証明写真
    } cases[] = {
        {sharpness(0.25), "", 0.25, {{"tate", 0.5}, {"yoko", -1}, {"kaiten", 0}, {"daisyou", 0}}},
        {sharpness(0), "", 0.0, {{"tate", 0.5}}},
        {sharpness(1e6), "sharpval beyond 0.0..0.25", std::nullopt, {{"tate", 0.5}}},
        {sharpness(0.2501), "sharpval beyond 0.0..0.25", std::nullopt, {}},
        {sharpness(-0.01), "sharpval beyond 0.0..0.25", std::nullopt, {}},
        {adjustment("tate", 20), "", 0.15, {{"tate", 20}, {"yoko", -1}}},
        {adjustment("tate", -20), "", 0.15, {{"tate", -20}}},
        {adjustment("tate", 1e300), "cut_default_val.証明写真.tate beyond -20.0..20.0", 0.15,
         {{"tate", 20}, {"yoko", -1}, {"kaiten", 0}, {"daisyou", 0}}},
        {adjustment("tate", -20.05), "cut_default_val.証明写真.tate beyond -20.0..20.0", 0.15, {{"tate", -20}}},
        {adjustment("yoko", 21), "cut_default_val.証明写真.yoko beyond -20.0..20.0", 0.15, {{"tate", 0.5}, {"yoko", 20}}},
        {adjustment("kaiten", 400), "", 0.15, {{"kaiten", 400}}},
        {adjustment("kaiten", -400.2), "cut_default_val.証明写真.kaiten beyond -400.0..400.0", 0.15, {{"kaiten", -400}}},
        {adjustment("daisyou", -400), "", 0.15, {{"daisyou", -400}}},
        {adjustment("daisyou", 1e6), "cut_default_val.証明写真.daisyou beyond -400.0..400.0", 0.15,
         {{"daisyou", 400}, {"yoko", -1}}},
    };
    for (const auto& c : cases) {
        OrderedJson record = soundRecord();
        c.edit(record);
        const std::string what = record.dump();
        const RestoredOptions options = parseOptions(what);
        // An empty problem text stands for an empty list, not for a list holding one empty string.
        EXPECT_EQ(options.problems, c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem})
            << what;
        EXPECT_EQ(options.sharpval, c.sharpval) << what;
        // This tests whether a sharpness is present, not whether it is nonzero: a saved 0 is a
        // valid setting and must have its text.
        EXPECT_EQ(options.sharpText.empty(), !c.sharpval) << what;
        // The lookups below go through const objects, where operator[] must not be given a missing
        // key, so a missing entry has to end the test here.
        ASSERT_TRUE(options.cutDefaultVal && options.cutDefaultVal->contains("証明写真")) << what;
        const OrderedJson& restored = (*options.cutDefaultVal)["証明写真"];
        for (const auto& [key, value] : c.adjustment)
            EXPECT_EQ(restored[key].get<double>(), value) << key << " of " << what;
    }
}

TEST(OptionsFile, ADamagedFileFallsBackWholeAndIsKeptBesideTheOriginal)
{
    std::string truncated = soundRecord().dump();
    // The outermost brace closes at the very end of the dump, so any shorter piece of it is
    // incomplete JSON.
    truncated.resize(truncated.size() / 2);
    // Deep nesting once overflowed the stack at every start.
    const int levels = 150000;
    // The brackets balance and the syntax is otherwise correct, so nesting alone can be the reason
    // for refusal. The valid speedval stands before the deep part and must be lost all the same,
    // as the file falls back as a whole.
    const std::string deep = R"({"param": {}, "speedval": 3000, "setting": {"x": )" + std::string(levels, '[') +
                             std::string(levels, ']') + "}}";
    for (const std::string& damaged : {truncated, deep}) {
        // A new folder for each text, so that the .setting.bad of the first cannot pass for that
        // of the second.
        test::TempDir folder;
        const fs::path file = folder / ".setting";
        test::writeFile(file, damaged);
        test::StdoutCapture output;
        const RestoredOptions options = restoreOptionsFile(file);
        const std::string log = output.finish();
        // A damaged file still counts as found; only an absent one reports false.
        EXPECT_TRUE(options.fileFound);
        EXPECT_TRUE(options.cutParam.empty());
        EXPECT_TRUE(options.setting.empty());
        EXPECT_FALSE(options.speedval);
        EXPECT_EQ(test::readFile(folder / ".setting.bad"), damaged);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// Read as an unreadable file, at once: defaults, one line in the log, and no copy made of it.
TEST(OptionsFile, AFifoInItsPlaceIsNotWaitedOn)
{
    test::TempDir folder;
    const fs::path file = folder / ".setting";
    // Opening a FIFO for reading normally blocks until something opens it for writing, which would
    // hang the program's start.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    test::StdoutCapture output;
    // The checks inside are EXPECT_ and not ASSERT_ because a fatal assertion returns without a
    // value, and this lambda has to return a string. The problems are joined with ";" so that the
    // comparison below also proves there is just one.
    const std::string problems = test::withoutWaitingOn(file, [&] {
        const RestoredOptions options = restoreOptionsFile(file);
        EXPECT_TRUE(options.fileFound);
        EXPECT_TRUE(options.setting.empty());
        std::string list;
        for (const std::string& problem : options.problems)
            list += problem + ";";
        return list;
    });
    const std::string log = output.finish();
    EXPECT_EQ(problems, "cannot read: not a regular file;");
    EXPECT_NE(log.find("no copy kept"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(folder / ".setting.bad"));
}

TEST(OptionsFile, WritesAtomicallyInKeyOrderAndReadsBack)
{
    test::TempDir folder;
    const fs::path file = folder / ".setting";
    writeOptionsFile(file, soundRecord());
    // OrderedJson keeps the order found in the file, so its first key shows that the writer did
    // not sort them: "ai_select"-like sorting would put "color_space_check_state" ahead of
    // "param".
    EXPECT_EQ(OrderedJson::parse(test::readFile(file)).begin().key(), "param");
    const RestoredOptions options = restoreOptionsFile(file);
    EXPECT_TRUE(options.problems.empty());
    EXPECT_FALSE(fs::exists(folder / ".setting.bad"));

    fs::create_directory(folder / "taken");  // a folder where the file should go: the write fails
    EXPECT_ANY_THROW(writeOptionsFile(folder / "taken", OrderedJson::object()));
}

TEST(OptionsFile, WhatTheWriterLeavesIsReadBackWhole)
{
    // This text alone is as long as the limit, so any record containing it is bound to exceed it
    // once quotes and other keys are added.
    const std::string pastTheLimit(kOptionsFileLimit, 'x');
    // The per-photo table can be left out because restoring empties it anyway, so nothing is lost
    // to the reader. An output root has no such excuse, and the write is refused with an error
    // instead.
    const struct {
        const char* name;
        std::function<void(OrderedJson&)> edit;
        bool written;
    } cases[] = {
        {"a sound record", [](OrderedJson&) {}, true},
        {"a per-photo table past the limit: written without it",
         [&](OrderedJson& r) { r["param"]["param"]["A"][pastTheLimit] = OrderedJson::object(); }, true},
        {"an output root past the limit: refused", [&](OrderedJson& r) { r["output_dir"] = pastTheLimit; }, false},
    };
    for (const auto& c : cases) {
        test::TempDir folder;
        const fs::path file = folder / ".setting";
        // The file already in place has no speedval while the sound record has one. Its presence
        // after the restore therefore tells which of the two files is on disk.
        writeOptionsFile(file, OrderedJson{{"param", OrderedJson::object()}, {"setting", OrderedJson::object()}});
        OrderedJson record = soundRecord();
        c.edit(record);
        test::StdoutCapture output;
        if (c.written)
            EXPECT_NO_THROW(writeOptionsFile(file, record)) << c.name;
        else
            EXPECT_THROW(writeOptionsFile(file, record), kadrello::Error) << c.name;
        output.finish();
        // Holds in both outcomes: a written file has been cut down to fit, and after a refusal the
        // small earlier one is still there.
        EXPECT_LE(fs::file_size(file), kOptionsFileLimit) << c.name;
        const RestoredOptions options = restoreOptionsFile(file);
        EXPECT_TRUE(options.problems.empty()) << c.name;
        EXPECT_EQ(options.speedval.has_value(), c.written) << c.name << ": the previous file stays when refused";
    }
}

TEST(OptionsFile, NoFileIsNoProblem)
{
    test::TempDir folder;
    const RestoredOptions options = restoreOptionsFile(folder / ".setting");
    // With no problems listed, this flag is what distinguishes a missing file from one that was
    // read without complaint.
    EXPECT_FALSE(options.fileFound);
    EXPECT_TRUE(options.problems.empty());
}

}  // namespace
}  // namespace kadrello::shell
