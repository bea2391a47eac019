#pragma once
// The cutting phase of one folder: every name of the work list becomes its copies, each rendered for
// its slot of the output entry and pasted onto a sheet; full sheets and the last partial one go to
// the sheet writer. With the actual-size entry the source files are copied instead.
#include <cstdint>
#include <filesystem>

#include <opencv2/core.hpp>

#include "batch/folder_run.h"
#include "batch/work_list.h"
#include "core/errors.h"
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

// `photographsCut` counts up the photographs whose sheets (or actual-size copies) are written.
void cutWorkList(FolderRun& run, WorkList list, const SheetSetup& setup, const std::filesystem::path& outputFolder,
                 int& photographsCut);

// The largest picture a run makes, sheet or slot: a JPEG holds at most 65,535 pixels a side, and the
// pixel count keeps one picture near 300 MB.
inline constexpr int kMaxPictureSide = 65500;
inline constexpr std::int64_t kMaxPicturePixels = 100'000'000;
// Memory the slot pictures prepared ahead of the sheets may take together.
inline constexpr std::int64_t kPreparedPicturesBudget = std::int64_t{2} << 30;

// A size the operator chose that no sheet can be made at, in the operator's words: a refusal of the
// choice, which the window shows as it is, not a failure of the program.
class SheetSizeRefusal : public Error {
public:
    using Error::Error;
};

// Throws SheetSizeRefusal when the sheet of `setup`'s entry or one of its slots has no pixel or is
// larger than the limits above at the run's resolution. Checked before any folder is made.
void checkPicturesFit(const sizes::outPutSizeClass& entry, int dpi);

// Threads that prepare slot pictures ahead: `asked`, fewer when the pictures of the names prepared ahead
// (two per thread) would pass kPreparedPicturesBudget, at least one. `bytesPerName`: the slot pictures
// of one name.
int threadsForPictures(int asked, std::int64_t bytesPerName);

// Quarter turns counter-clockwise of the photograph in a slot turned `deg` degrees in the sheet table,
// as the printed sheet shows it: 90 → 1, 180 → 2, 270 (or -90) → 3, 0 → 0.
int slotQuarterTurns(int deg);

}  // namespace kadrello::batch
