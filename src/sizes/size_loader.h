#pragma once
// Loading the print sizes of the chosen size set (or the manual size), the name of the actual-size entry
// and, once per program run, the resolution list, into one SizeCatalogue.
//
// The new catalogue is built apart and replaces the caller's only when the whole load succeeded: a
// failed load (a bad table, a bad resolution list, an unusable manual size) leaves the previous list,
// text setting and resolutions untouched, so the selected output never names an entry that a half-done
// load removed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sizes/manual_size.h"
#include "sizes/size_records.h"

namespace kadrello::sizes {

// Failure codes of SizeLoadResult::e_mode.
inline constexpr int kSizeTableFailure = 1;
inline constexpr int kResolutionFailure = 2;
inline constexpr int kManualSizeFailure = 4;

struct SizeLoadRequest {
    std::filesystem::path setting_path;  // the settings folder (holds "トリミング設定", "dpi.txt", ...)
    std::string current_setting;         // a size-set folder name, or "手動設定"
    ManualSizeTexts manual;              // read only for "手動設定"
};

// The (success, message, code) triple, and for the manual size the name of the entry to select.
struct SizeLoadResult {
    bool result_flag = true;
    std::string e_mess;
    std::optional<int> e_mode;
    std::optional<std::string> output;
};

// Loads the request. On success replaces `catalogue` and, when `dpi_settings` was empty, fills it with
// the resolutions read (the same texts as catalogue.dpi_setting_org); when it was not empty the
// resolution list is not read again and catalogue.dpi_setting_org keeps its value. On failure changes
// nothing. Never throws for bad files.
SizeLoadResult loadSizeCatalogue(const SizeLoadRequest& request, SizeCatalogue& catalogue,
                                 std::vector<std::string>& dpi_settings);

// The name of the actual-size entry: the first non-blank line of "text_setting.txt" in the settings
// folder, made safe for file names; the default name when the file is absent, has no such line, or
// cannot be read as UTF-8 (then a line on standard output says so).
TextSetting readTextSetting(const std::filesystem::path& setting_path);

}  // namespace kadrello::sizes
