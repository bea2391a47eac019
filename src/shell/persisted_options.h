#pragma once
// The options file ".setting": the operator's choices carried from one run to the next, as JSON in a
// fixed key order, written atomically. Reading is defensive: a damaged or hand-edited file never
// stops a start. What is valid is kept, the rest falls back to the defaults, one log line names the
// problems and a copy of the file is kept beside it as ".setting.bad". A number beyond the slider
// that shows it (sharpval, an entry of a default adjustment) is one of the problems.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/options_json.h"

namespace kadrello::shell {

// The largest options file the reader takes, and so the largest the writer leaves.
inline constexpr std::uint64_t kOptionsFileLimit = 64ull << 20;

// The manual-size dialog's values: the eight keys in their order, with their defaults.
using TextEntries = std::vector<std::pair<std::string, std::string>>;
const TextEntries& defaultTempSizeSetting();

// What an options file held that can be used. Absent optionals are keys that were missing or
// unusable; the caller keeps its defaults for them.
struct RestoredOptions {
    bool fileFound = false;
    OrderedJson setting = OrderedJson::object();   // holds "current_setting" when valid
    OrderedJson cutParam = OrderedJson::object();  // the options record, per-photo table emptied
    std::optional<std::int64_t> speedval;
    std::optional<double> sharpval;
    std::string sharpText;  // sharpval as the slider label shows it
    std::optional<OrderedJson> cutDefaultVal;
    std::optional<std::string> forceTrimCheckState, delbgCheckState, currentBack, currentKyoudo,
        colorSpaceCheckState, outputDir, outputDirState;
    std::optional<TextEntries> tempSizeSetting;  // the saved entries, unit_spinner already reset
    std::vector<std::string> problems;           // what was wrong with the file, empty when sound
};

// Interprets the bytes of an options file.
RestoredOptions parseOptions(const std::string& bytes);

// Reads the options file when it exists. When something in it was unusable, writes one line to
// standard output and keeps a copy of the file as ".setting.bad" beside it.
RestoredOptions restoreOptionsFile(const std::filesystem::path& file);

// Writes the record atomically: a failure leaves the previous file as it was. What is written is always
// read back whole: a record whose file would pass kOptionsFileLimit is written without its per-photo
// table (with a log line), and refused when it does not fit even so. Throws kadrello::Error.
void writeOptionsFile(const std::filesystem::path& file, OrderedJson record);

}  // namespace kadrello::shell
