#include "shell/persisted_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

#include "core/control_ranges.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/pyformat.h"
#include "shell/file_moves.h"

namespace kadrello::shell {
namespace fs = std::filesystem;
namespace {

const std::set<std::string> kKnownKeys = {
    "param", "speedval", "sharpval", "setting", "force_trim_check_state", "delbg_check_state", "current_back",
    "current_kyoudo", "color_space_check_state", "output_dir", "output_dir_state", "tempSizeSetting",
    "cut_default_val"};

// The record nests six levels at most (the per-photo table of the options record). Copying a value
// recurses once per level, so a damaged file nested a hundred thousand levels deep would overflow the
// stack; the parser itself keeps its own stack and reads it safely.
constexpr int kMaxNesting = 16;

enum class Kind { Text, Boolean, Table, TextOrFalse };

// The options record's keys and the kind of value each must hold.
const std::vector<std::pair<std::string, Kind>> kCutParamKeys = {
    {"output", Kind::Text},        {"param", Kind::Table},          {"isOrig", Kind::Boolean},
    {"ai_select", Kind::Text},     {"qr_select", Kind::Text},       {"seido_select", Kind::Text},
    {"photo_num", Kind::TextOrFalse}, {"dpi_setting", Kind::Text},  {"fuku_chk1", Kind::Boolean},
    {"fuku_chk2", Kind::Boolean},  {"fuku_chk3", Kind::Boolean},    {"nocut", Kind::Boolean}};

bool holds(const OrderedJson& value, Kind kind)
{
    switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::Boolean: return value.is_boolean();
    case Kind::Table: return value.is_object();
    case Kind::TextOrFalse: return value.is_string() || (value.is_boolean() && !value.get<bool>());
    }
    return false;
}

bool isFiniteNumber(const OrderedJson& value)
{
    return value.is_number() && std::isfinite(value.get<double>());
}

// Keeps the known keys whose values have the right kind, in the saved order; the per-photo table
// lasts one run only, so it comes back empty.
OrderedJson validCutParam(const OrderedJson& saved, std::vector<std::string>& problems)
{
    OrderedJson record = OrderedJson::object();
    for (const auto& [key, value] : saved.items()) {
        const auto known = std::find_if(kCutParamKeys.begin(), kCutParamKeys.end(),
                                        [&key = key](const auto& entry) { return entry.first == key; });
        if (known == kCutParamKeys.end() || !holds(value, known->second)) {
            problems.push_back("param." + key);
            continue;
        }
        record[key] = value;
    }
    if (record.contains("param"))
        record["param"] = OrderedJson::object();
    return record;
}

bool isAdjustmentRecord(const OrderedJson& value)
{
    if (!value.is_object() || value.size() != 4)
        return false;
    for (const char* key : {"tate", "yoko", "kaiten", "daisyou"})
        if (!value.contains(key) || !isFiniteNumber(value[key]))
            return false;
    return true;
}

OrderedJson validDefaultAdjustments(const OrderedJson& saved, std::vector<std::string>& problems)
{
    OrderedJson records = objectWithRoom(saved.size());
    for (const auto& [sizeName, record] : saved.items()) {
        if (isAdjustmentRecord(record))
            appendEntry(records, sizeName, record);
        else
            problems.push_back("cut_default_val." + sizeName);
    }
    return records;
}

std::optional<std::string> checkState(const OrderedJson& saved, const char* key, std::vector<std::string>& problems)
{
    if (!saved.contains(key))
        return std::nullopt;
    const auto& value = saved[key];
    if (value.is_string() && (value == "normal" || value == "down"))
        return value.get<std::string>();
    problems.push_back(key);
    return std::nullopt;
}

std::optional<std::string> text(const OrderedJson& saved, const char* key, std::vector<std::string>& problems)
{
    if (!saved.contains(key))
        return std::nullopt;
    if (saved[key].is_string())
        return saved[key].get<std::string>();
    problems.push_back(key);
    return std::nullopt;
}

std::optional<TextEntries> tempSizeSetting(const OrderedJson& saved, std::vector<std::string>& problems)
{
    if (!saved.contains("tempSizeSetting"))
        return std::nullopt;
    const auto& entries = saved["tempSizeSetting"];
    if (!entries.is_object()) {
        problems.push_back("tempSizeSetting");
        return std::nullopt;
    }
    TextEntries kept;
    for (const auto& [key, value] : entries.items()) {
        const auto& defaults = defaultTempSizeSetting();
        const bool known = std::any_of(defaults.begin(), defaults.end(),
                                       [&key = key](const auto& entry) { return entry.first == key; });
        if (known && value.is_string())
            kept.emplace_back(key, value.get<std::string>());
        else
            problems.push_back("tempSizeSetting." + key);
    }
    // The dialog reopens on the unit the size was registered in, not the one last shown.
    const auto saveUnit = std::find_if(kept.begin(), kept.end(), [](auto& e) { return e.first == "unit_spinner_save"; });
    if (saveUnit != kept.end()) {
        const std::string unit = saveUnit->second;
        const auto shown = std::find_if(kept.begin(), kept.end(), [](auto& e) { return e.first == "unit_spinner"; });
        if (shown != kept.end())
            shown->second = unit;
        else
            kept.emplace_back("unit_spinner", unit);
    }
    return kept;
}

void restoreNumbers(const OrderedJson& saved, RestoredOptions& options)
{
    if (saved.contains("speedval")) {
        const auto& value = saved["speedval"];
        if (value.is_number_integer() && (value == 2000 || value == 2500 || value == 3000))
            options.speedval = value.get<std::int64_t>();
        else
            options.problems.push_back("speedval");
    }
    if (saved.contains("sharpval")) {
        const auto& value = saved["sharpval"];
        if (isFiniteNumber(value)) {
            options.sharpval = value.get<double>();
            options.sharpText = value.is_number_float() ? py::str(value.get<double>())
                                                        : py::str(value.get<std::int64_t>());
        } else {
            options.problems.push_back("sharpval");
        }
    }
}

// ---- values held to the controls that show them --------------------------------------------------
// A value of the right kind can still lie beyond the control it is restored into (a hand edit, or a
// file from a build whose sliders reached further): it is one of the file's problems, named in the log
// line, as a speedval that is none of the quality slider's three steps is.

void holdSharpnessToItsSlider(RestoredOptions& options)
{
    if (!options.sharpval || controls::kSharpnessRange.holds(*options.sharpval))
        return;
    options.problems.push_back("sharpval beyond " + py::str(controls::kSharpnessRange.low) + ".." +
                               py::str(controls::kSharpnessRange.high));
    options.sharpval.reset();
    options.sharpText.clear();
}

// An entry beyond its slider is brought to the slider's nearer end; the record's other entries stay.
// Unlike a sharpness, such an entry can come from the operator: a drag of the preview or the wheel
// carries an adjustment past its slider, and 「この写真の位置設定を全ての写真に反映」 makes it the default.
// The end keeps the most of what was set.
void holdDefaultAdjustmentsToTheirSliders(OrderedJson& records, std::vector<std::string>& problems)
{
    static const std::pair<const char*, controls::SliderRange> kSliders[] = {
        {"tate", controls::kTateRange},
        {"yoko", controls::kYokoRange},
        {"kaiten", controls::kKaitenRange},
        {"daisyou", controls::kDaisyouRange}};
    for (auto& entry : records.items()) {
        for (const auto& [key, range] : kSliders) {
            OrderedJson& value = entry.value()[key];
            if (range.holds(value.get<double>()))
                continue;
            problems.push_back("cut_default_val." + entry.key() + "." + key + " beyond " + py::str(range.low) +
                               ".." + py::str(range.high));
            value = std::clamp(value.get<double>(), range.low, range.high);
        }
    }
}

void restoreRequired(const OrderedJson& saved, RestoredOptions& options)
{
    if (saved.contains("setting") && saved["setting"].is_object()) {
        options.setting = saved["setting"];
        if (options.setting.contains("current_setting") && !options.setting["current_setting"].is_string()) {
            options.setting.erase("current_setting");
            options.problems.push_back("setting.current_setting");
        }
    } else {
        options.problems.push_back("setting");
    }
    if (saved.contains("param") && saved["param"].is_object())
        options.cutParam = validCutParam(saved["param"], options.problems);
    else
        options.problems.push_back("param");
}

// False when there was no table to leave out.
bool withoutPerPhotoTable(OrderedJson& record)
{
    const auto cutParam = record.find("param");
    if (cutParam == record.end() || !cutParam->is_object() || !cutParam->contains("param"))
        return false;
    (*cutParam)["param"] = OrderedJson::object();
    return true;
}

std::string optionsText(const OrderedJson& record)
{
    return record.dump(1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace

const TextEntries& defaultTempSizeSetting()
{
    static const TextEntries defaults = {
        {"unit_spinner_save", "mm（ﾐﾘﾒｰﾄﾙ）"}, {"unit_spinner", "mm（ﾐﾘﾒｰﾄﾙ）"}, {"show_unit", "mm"},
        {"width_input", ""}, {"height_input", ""}, {"margin_input", ""}, {"face_size_input", ""},
        {"top_margin_input", ""}};
    return defaults;
}

RestoredOptions parseOptions(const std::string& bytes)
{
    RestoredOptions options;
    options.fileFound = true;
    // The per-photo table lasts one run only: it is read past, not built.
    const ParsedJson parsed = parseJsonLinearly(bytes, kMaxNesting, {"param", "param"});
    const OrderedJson& saved = parsed.value;
    if (parsed.tooDeep) {
        options.problems.push_back("nested deeper than an options record");
        return options;
    }
    if (!saved.is_object()) {
        options.problems.push_back("not an options record");
        return options;
    }
    for (const auto& [key, value] : saved.items())
        if (!kKnownKeys.contains(key))
            options.problems.push_back("unknown " + key);
    restoreRequired(saved, options);
    restoreNumbers(saved, options);
    holdSharpnessToItsSlider(options);
    if (saved.contains("cut_default_val")) {
        if (saved["cut_default_val"].is_object())
            options.cutDefaultVal = validDefaultAdjustments(saved["cut_default_val"], options.problems);
        else
            options.problems.push_back("cut_default_val");
    }
    if (options.cutDefaultVal)
        holdDefaultAdjustmentsToTheirSliders(*options.cutDefaultVal, options.problems);
    options.forceTrimCheckState = checkState(saved, "force_trim_check_state", options.problems);
    options.delbgCheckState = checkState(saved, "delbg_check_state", options.problems);
    options.currentBack = text(saved, "current_back", options.problems);
    options.currentKyoudo = text(saved, "current_kyoudo", options.problems);
    options.colorSpaceCheckState = checkState(saved, "color_space_check_state", options.problems);
    options.outputDirState = checkState(saved, "output_dir_state", options.problems);
    options.outputDir = text(saved, "output_dir", options.problems);
    options.tempSizeSetting = tempSizeSetting(saved, options.problems);
    return options;
}

RestoredOptions restoreOptionsFile(const fs::path& file)
{
    std::error_code ignored;
    if (!fs::exists(file, ignored))
        return {};
    RestoredOptions options;
    std::optional<std::string> bytes;
    try {
        bytes = files::readRegularFile(file, kOptionsFileLimit);
        options = parseOptions(*bytes);
    } catch (const files::ReadError& e) {
        options.fileFound = true;
        options.problems.push_back("cannot read: " + e.reason());
    }
    if (options.problems.empty())
        return options;

    std::string list;
    for (const std::string& problem : options.problems)
        list += (list.empty() ? "" : ", ") + problem;
    // The copy is made of the bytes read: the file itself may be something that must not be read again.
    const fs::path copy = file.string() + ".bad";
    bool copied = false;
    if (bytes) {
        try {
            writeFileAtomically(copy, *bytes);
            copied = true;
        } catch (const Error&) {
        }
    }
    std::printf("options file %s partly unusable (%s): defaults used for those; %s\n", file.c_str(), list.c_str(),
                copied ? ("copy kept as " + copy.filename().string()).c_str() : "no copy kept");
    std::fflush(stdout);
    return options;
}

void writeOptionsFile(const fs::path& file, OrderedJson record)
{
    std::string text = optionsText(record);
    if (text.size() > kOptionsFileLimit && withoutPerPhotoTable(record)) {
        std::printf("options file %s: the per-photo adjustments left out, the file would pass %llu bytes\n",
                    file.c_str(), static_cast<unsigned long long>(kOptionsFileLimit));
        std::fflush(stdout);
        text = optionsText(record);
    }
    if (text.size() > kOptionsFileLimit)
        throw Error("the options file would take " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(kOptionsFileLimit) + " it may");
    writeFileAtomically(file, text);
}

}  // namespace kadrello::shell
