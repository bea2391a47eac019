/*
 * Decides what survives when the trimming screen is rebuilt and what falls back to a default,
 * working only on the records passed in. The folder clean-up changes the folder set in place, and
 * the seeding walks that set, so photographs removed beforehand get no adjustments. The
 * photos-per-person choices and their default branch on the same `is_kihon` test and must stay in
 * step.
 */
#include "window/trim_screen_rules.h"

#include <algorithm>

#include "core/natural_sort.h"

namespace kadrello::window {

trim::CutParam renewCutParam(std::optional<trim::CutParam> existing, const sizes::TrimingList& trimingList,
                             const std::vector<std::string>& dpi_setting_org)
{
    const std::string firstResolution = dpi_setting_org.empty() ? std::string() : dpi_setting_org.front();
    if (!existing) {
        trim::CutParam fresh;
        // A list with fewer than two entries gives an empty output name.
        fresh.output = trimingList.size() > 1 ? trimingList[1]->name : std::string();
        fresh.dpi_setting = firstResolution;
        return fresh;
    }
    trim::CutParam renewed = std::move(*existing);
    const auto& offered = dpi_setting_org;
    // A stored "350" with "300" and "600" on offer becomes "300"; with an empty list it becomes an
    // empty string.
    if (std::find(offered.begin(), offered.end(), renewed.dpi_setting) == offered.end())
        renewed.dpi_setting = firstResolution;
    return renewed;
}

std::vector<std::string> outputChoices(const sizes::TrimingList& trimingList)
{
    std::vector<std::string> names;
    for (const auto& entry : trimingList)
        if (entry->name != sizes::kBuiltinSizeName)
            names.push_back(entry->name);
    return names;
}

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<FolderRemoval> removeFacelessPhotos(trim::FolderSet& dir_info, trim::FacelessFiles& noface_files,
                                                  trim::PageStates& cut_item, const std::string& current_dir)
{
    for (auto& [label, folder] : dir_info) {
        if (const auto* faceless = noface_files.find(label))
            for (const std::string& name : *faceless)
                if (auto it = std::find(folder.files.begin(), folder.files.end(), name); it != folder.files.end())
                    folder.files.erase(it);
        // A folder that was already empty on entry is removed too, even without faceless
        // photographs.
        if (!folder.files.empty())
            continue;
        FolderRemoval removal;
        removal.label = label;  // copied before the entry goes
        dir_info.erase(removal.label);
        noface_files.erase(removal.label);
        cut_item.erase(removal.label);
        removal.remaining = dir_info.keys();
        naturalSort(removal.remaining);
        if (!removal.remaining.empty())
            removal.current_dir = removal.label == current_dir ? removal.remaining.front() : current_dir;
        // Erasing from `dir_info` ends the walk, as the loop's iterator may no longer be valid.
        // Later folders are left for another call.
        return removal;
    }
    return std::nullopt;
}

void seedAdjustments(AdjustmentStore& param, const trim::FolderSet& dir_info,
                     const sizes::TrimingList& trimingList, const std::optional<PhotoParams>& default_val)
{
    if (!param.empty())
        return;
    for (const auto& [label, folder] : dir_info) {
        std::map<std::string, PhotoParams>& photos = param[label];
        for (const std::string& file : folder.files) {
            PhotoParams& sizes = photos[file];
            for (const auto& entry : trimingList) {
                if (entry->is_kihon != 1)
                    continue;
                // `default_val` is tested first in both expressions, so the placeholder iterator
                // is never compared or dereferenced.
                const auto preset = default_val ? default_val->find(entry->name) : PhotoParams::const_iterator();
                sizes[entry->name] = default_val && preset != default_val->end() ? preset->second : PhotoParam{};
            }
        }
    }
}

std::vector<std::string> photoNumChoices(const sizes::outPutSizeClass& entry)
{
    if (entry.is_kihon == 1)
        return {trim::kOnePerPerson};
    std::vector<std::string> choices;
    for (std::size_t n = 1; n <= entry.plist.size(); ++n)
        choices.push_back(std::to_string(n) + "枚/人");
    return choices;
}

std::string defaultPhotoNum(const sizes::outPutSizeClass& entry)
{
    if (entry.is_kihon == 1)
        return trim::kOnePerPerson;
    // Equals the last of photoNumChoices: six slots offer "1枚/人" to "6枚/人" and default to "6枚/人".
    return std::to_string(entry.plist.size()) + "枚/人";
}

void clampCounters(trim::page_state& counters, std::size_t fileCount)
{
    // Converted before subtracting, so zero files give -1 and not a huge unsigned number. With
    // five files, photograph 7 becomes 4; with none, the number stays.
    const auto last = static_cast<int>(fileCount) - 1;
    if (fileCount > 0 && counters.show_file_no > last)
        counters.show_file_no = last;
    if (counters.show_page_no >= counters.all_page_cnt)
        counters.show_page_no = 0;
}

}  // namespace kadrello::window
