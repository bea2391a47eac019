#pragma once
// The rules of a trimming-screen rebuild that need no widgets: renewing the options record, taking
// photographs without a face (and the folders they empty) out of the folder set, seeding the per-photo
// adjustments, the photos-per-person choices and the counter limits. RootWidget::on_mode applies them in
// its fixed order and does the widget work around them.
#include <optional>
#include <string>
#include <vector>

#include "core/trim_state.h"
#include "sizes/size_records.h"

namespace kadrello::window {

// The record a rebuild stores: a fresh one with the defaults when there is none yet, else the old
// values (the adjustment table carried over) with a resolution that is no longer offered replaced by
// the first one of the list.
trim::CutParam renewCutParam(std::optional<trim::CutParam> existing, const sizes::TrimingList& trimingList,
                             const std::vector<std::string>& dpi_setting_org);

// The names the output-size control offers: every entry but the built-in 3 × 4 cm one, in list order.
std::vector<std::string> outputChoices(const sizes::TrimingList& trimingList);

// What one clean-up pass removed: the folder whose photographs all had no face.
struct FolderRemoval {
    std::string label;
    // The folder to show now ("" when the set is empty) and every remaining label in natural order.
    std::string current_dir;
    std::vector<std::string> remaining;
};

// Takes the faceless photographs out of each folder's list, in the set's order, and stops at the first
// folder left empty: that folder leaves dir_info, noface_files and cut_item. A photograph already taken
// out earlier is skipped. Returns nothing when no folder was emptied.
std::optional<FolderRemoval> removeFacelessPhotos(trim::FolderSet& dir_info, trim::FacelessFiles& noface_files,
                                                  trim::PageStates& cut_item, const std::string& current_dir);

// Gives every photograph of the set an adjustment for every basic size (the built-in one included): a
// copy of the size's default when there is one, else zeros. Only when the table is still empty; a table
// with any entry is left as it is.
void seedAdjustments(AdjustmentStore& param, const trim::FolderSet& dir_info,
                     const sizes::TrimingList& trimingList, const std::optional<PhotoParams>& default_val);

// "1枚/人" for a basic size; "1枚/人" … "<slots>枚/人" for a sheet.
std::vector<std::string> photoNumChoices(const sizes::outPutSizeClass& entry);
// The choice taken when none is made: one per person for a basic size, a full sheet for a sheet.
std::string defaultPhotoNum(const sizes::outPutSizeClass& entry);

// Brings the shown photograph and page back into range: past the last photograph shows the last one,
// a page past the end shows the first one.
void clampCounters(trim::page_state& counters, std::size_t fileCount);

}  // namespace kadrello::window
