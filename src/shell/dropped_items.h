#pragma once
// What a drop of folders and files on the window loads: photographs are files whose name matches
// "^[^.].*\.jpg" without regard to case (hidden files never do); a folder gives its own photographs, or
// else those of each subfolder one level down; single files are grouped by the folder that holds them
// under the label "../<folder name>". Only names are looked at: no photograph is opened here.
#include <filesystem>
#include <string_view>

#include "core/trim_state.h"

namespace kadrello::shell {

bool isPhotoName(std::string_view name);

// Adds one dropped item to the pending folder set; true when something was taken. Unreadable folders,
// links that lead nowhere and anything that is neither folder nor file are skipped without a word.
bool collectDroppedItem(const std::filesystem::path& item, trim::FolderSet& pending);

}  // namespace kadrello::shell
