#pragma once
// One folder of a running batch run, as the branches that fill its work list and the cutting phase
// see it: the run's snapshot and services, the folder, its progress prefix and working folder, and
// the stop points.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "batch/choice_models.h"
#include "batch/run_channel.h"
#include "batch/run_snapshot.h"
#include "batch/work_list.h"
#include "core/errors.h"
#include "face/photo_loader.h"
#include "render/image_io.h"

namespace kadrello::plates {
struct PlateDetectors;
class ScoringModels;
}  // namespace kadrello::plates

namespace kadrello::batch {

struct FolderRun;
struct RunModels;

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
    std::filesystem::path modelsFolder;  // the makers' model files of the selection
    // The models the branches share from run to run, for the check before a run (set with the branches).
    std::function<std::shared_ptr<const plates::PlateDetectors>()> plateDetectors;
    std::shared_ptr<plates::ScoringModels> scoringModels;
    // Loads every model file of the face finding that a run uses, the matting model when `matting`,
    // for the check before a run; throws the loaders' errors. May be empty (no face finding to check).
    std::function<void(bool matting)> loadFaceModels;
    // The run's models, loaded and checked before it started (runStartRefusal); empty: the run loads
    // and checks them itself before it touches any folder.
    std::shared_ptr<const RunModels> models;
    std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
    std::function<void()> runEnded;  // gives back what the services hold for the run alone; may be empty
};

// A cancel request seen at stop point `point` (1 .. 6); the frame ends the run.
struct RunStopped {
    int point;
};

// A photograph of the run that the image reader refuses (not an image, damaged, too large, not a
// regular file). The run ends at it; the window shows it in the operator's words, as a refusal.
class UnreadablePhoto : public Error {
public:
    UnreadablePhoto(std::string folderLabel, std::string file, std::string reason);
    const std::string& folderLabel() const { return folderLabel_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }  // the reader's, for the log

private:
    std::string folderLabel_;
    std::string file_;
    std::string reason_;
};

// What the window shows for `photo` when `photographsCut` photographs had their sheets written before it.
std::string unreadablePhotoMessage(const UnreadablePhoto& photo, int photographsCut);

struct FolderRun {
    const RunSnapshot& snapshot;
    const RunServices& services;
    RunChannel& channel;
    const FolderJob& folder;
    std::string dirMessage;       // progress prefix
    std::filesystem::path aiTmp;  // the working folder of the selection crops
    std::optional<SelectionMode> selection;  // the best-photo choice, when a selection mode is on
    bool isQR = false;            // the names come from name plates

    // Throws RunStopped when a cancel has been requested.
    void checkStop(int point) const;
    // The same test as a stop check for a loading thread (core/stop_check.h); it may outlive this object
    // but not the run's channel.
    std::function<void()> stopCheckAt(int point) const;
    // Sets the progress text, after the folder's prefix.
    void setProgress(const std::string& text) const;
    // Loads a photograph of the folder: Loaded with its placement, or NoFace; any other outcome throws,
    // a photograph the image reader refuses as UnreadablePhoto.
    // Safe from several threads; the caller records a photograph without a face with noteNoFace, in
    // the photographs' order. A cancel, before the load or seen between the steps of its searches,
    // throws RunStopped at `stopPoint`, the caller's stop point.
    face::LoadedPhoto loadOnly(const std::string& file, int stopPoint) const;
    // The photograph `file` of the folder as it is, for a run that places trimmed photographs; a
    // photograph the image reader refuses throws UnreadablePhoto, a cancel (before or during the
    // decode) RunStopped at `stopPoint`.
    render::ImageFile readOnly(const std::string& file, int stopPoint) const;
    void noteNoFace(const std::string& file) const;
    // The operator's adjustments of a photograph of the folder, by size name.
    const PhotoParams& adjustmentsOf(const std::string& file) const;
    // The built-in 3 × 4 cm entry that selection crops are composed for.
    const sizes::outPutSizeClass& selectionEntry() const;
    // The photograph's 3 × 4 cm selection crop (354 × 472, BGR, top row first) from its adjustments.
    cv::Mat selectionCropOf(const face::LoadedPhoto& photo, const std::string& file) const;
};

}  // namespace kadrello::batch
