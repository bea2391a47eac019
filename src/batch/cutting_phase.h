#pragma once
// The cutting phase of one folder: every name of the work list becomes its copies, each rendered for
// its slot of the output entry and pasted onto a sheet; full sheets and the last partial one go to
// the sheet writer. With the actual-size entry the source files are copied instead.
#include <filesystem>

#include <opencv2/core.hpp>

#include "batch/folder_run.h"
#include "batch/work_list.h"
#include "sizes/size_records.h"

namespace kadrello::batch {

// What the run prepared once for every folder.
struct SheetSetup {
    const sizes::outPutSizeClass* tboxinfo = nullptr;
    cv::Mat orgBgImg;      // the sheet background: BGR, top row first, the canvas size
    int numPerPerson = 1;  // copies per name
    int dpiVal = 300;      // layout resolution
    int fileDpi = 300;     // resolution the files record
};

void cutWorkList(FolderRun& run, WorkList list, const SheetSetup& setup, const std::filesystem::path& outputFolder);

// Quarter turns counter-clockwise of the photograph in a slot turned `deg` degrees in the sheet table,
// as the printed sheet shows it: 90 → 1, 180 → 2, 270 (or -90) → 3, 0 → 0.
int slotQuarterTurns(int deg);

}  // namespace kadrello::batch
