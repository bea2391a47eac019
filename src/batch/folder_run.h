#pragma once
// One folder of a running batch run, as the branches that fill its work list and the cutting phase
// see it: the run's snapshot and services, the folder, its progress prefix and working folder, and
// the stop points.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "batch/run_channel.h"
#include "batch/run_settings.h"
#include "batch/run_snapshot.h"
#include "batch/work_list.h"
#include "face/photo_loader.h"

namespace kadrello::batch {

struct FolderRun;

// The per-photo loader in its batch form: loads `file` of `folder` at the run's working size and
// finds its face and placement. Must be safe to call from several threads at once.
using PhotoLoader = std::function<face::LoadedPhoto(const FolderJob& folder, const std::string& file)>;
// A branch that fills a folder's work list (name-plate search and naming, or person grouping, each with
// the best-photo choice when a selection mode is on). It reports progress and tests its stop points
// through the FolderRun.
using WorkListBranch = std::function<WorkList(FolderRun& run)>;

struct RunServices {
    PhotoLoader loadPhoto;
    WorkListBranch plateBranch;     // taken when plates are read ("QR有り") and the run is not place-only
    WorkListBranch groupingBranch;  // taken without plates when a selection mode is on
    std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
};

// A cancel request seen at stop point `point` (1 .. 6); the frame ends the run.
struct RunStopped {
    int point;
};

struct FolderRun {
    const RunSnapshot& snapshot;
    const RunServices& services;
    RunChannel& channel;
    const FolderJob& folder;
    std::string dirMessage;       // progress prefix
    std::filesystem::path aiTmp;  // the working folder of the selection crops
    SelectionMode selection;
    bool isQR = false;            // the names come from name plates

    // Throws RunStopped when a cancel has been requested.
    void checkStop(int point) const;
    // Sets the progress text, after the folder's prefix.
    void setProgress(const std::string& text) const;
    // Loads a photograph of the folder; a photograph without a face is recorded for the end of the run.
    face::LoadedPhoto load(const std::string& file) const;
};

}  // namespace kadrello::batch
