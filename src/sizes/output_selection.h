#pragma once
// The selected output entry, the photos-per-person choice and the page count of a folder.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sizes/size_records.h"

namespace kadrello::sizes {

// The first entry named `output`. When none is: mode 0 prints "NO WAY" and falls back to the default
// entry (the second of the list) so that the screen and a run keep working; any other mode gives null.
// Fails (Error) only when mode 0 finds no entry to fall back on.
OutputEntryPtr getTboxinfo(const TrimingList& trimingList, const std::string& output, int mode = 0);

// (num_per_person, num_per_seet) from the photos-per-person text ("3枚/人"; no value stands for "not
// chosen") and the slot count of the selected entry. A text that is not "<n>枚/人" with n a whole
// number without leading zero fails with ValueError.
std::pair<std::int64_t, std::int64_t> get_person_num(const TrimingList& trimingList, const std::string& output,
                                                     const std::optional<std::string>& photo_num);

// Pages that fileCount photographs fill: ceil(fileCount × per person / per sheet).
std::int64_t calcPage(const TrimingList& trimingList, const std::string& output,
                      const std::optional<std::string>& photo_num, std::size_t fileCount);

}  // namespace kadrello::sizes
