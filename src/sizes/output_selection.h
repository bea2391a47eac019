#pragma once
// The selected output entry, the photos-per-person choice and the page count of a folder.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"
#include "sizes/size_records.h"

namespace kadrello::sizes {

// The first entry named `output`. When none is: mode 0 prints "NO WAY" and falls back to the default
// entry (the second of the list) so that the trimming screen keeps working; any other mode gives null.
// Fails (Error) only when mode 0 finds no entry to fall back on. Not for a run or the page preview,
// which would print a size other than the chosen one: they use requireOutputEntry.
OutputEntryPtr getTboxinfo(const TrimingList& trimingList, const std::string& output, int mode = 0);

// The chosen output entry is not in the list (e.g. the size set changed under a saved choice). Its
// message tells the operator, in Japanese, which size is missing and what to do.
class OutputEntryMissing : public Error {
public:
    explicit OutputEntryMissing(const std::string& output);
};

// The entry a run or the page preview prints: the first named `output`. When none is, prints "NO WAY"
// and throws OutputEntryMissing; the caller stops and shows its message rather than print another size.
OutputEntryPtr requireOutputEntry(const TrimingList& trimingList, const std::string& output);

// (num_per_person, num_per_seet) from the photos-per-person text ("3枚/人"; no value stands for "not
// chosen") and the slot count of the selected entry. A text that is not "<n>枚/人" with n a whole
// number without leading zero fails with ValueError.
std::pair<std::int64_t, std::int64_t> get_person_num(const TrimingList& trimingList, const std::string& output,
                                                     const std::optional<std::string>& photo_num);

// Pages that fileCount photographs fill: ceil(fileCount × per person / per sheet).
std::int64_t calcPage(const TrimingList& trimingList, const std::string& output,
                      const std::optional<std::string>& photo_num, std::size_t fileCount);

}  // namespace kadrello::sizes
