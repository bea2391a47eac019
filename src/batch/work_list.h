#pragma once
// The work list of a folder: the ordered output names and, for each, the source photograph (a name
// within the folder). One branch fills it per folder; the cutting phase walks it.
#include <map>
#include <string>
#include <vector>

#include "batch/run_snapshot.h"

namespace kadrello::batch {

struct WorkList {
    std::vector<std::string> doList;                     // output names
    std::map<std::string, std::string> realPath_taiou;  // output name → source file name

    void add(const std::string& name, const std::string& sourceFile);
};

// The photographs a run of `mode` takes from a folder: all of them (mode 0); the one on screen (mode
// 1, basic size); the persons of the sheet page on screen, cut off at the end of the folder (mode 1,
// sheet).
std::vector<std::string> photographsOfRun(const FolderJob& folder, int mode, bool kihon, const PageOnScreen& page);

// The plain list (neither plates nor a selection mode): every photograph of the run under its own name.
WorkList plainWorkList(const FolderJob& folder, int mode, bool kihon, const PageOnScreen& page);
// The place-only list: as the plain list, always with the sheet rule for a page run.
WorkList placeOnlyWorkList(const FolderJob& folder, int mode, const PageOnScreen& page);

}  // namespace kadrello::batch
