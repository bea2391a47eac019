#pragma once
// The batch run: every photograph of every folder of the run (or the photograph or sheet page on
// screen) cut into sheets, or copied at actual size, into a new output folder per source folder.
//
// The run reads only its snapshot and talks to the user-interface thread only through its channel:
// progress, the cancel request (seen at six stop points), the failure record and the end.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "batch/folder_run.h"
#include "batch/run_channel.h"
#include "batch/run_snapshot.h"
#include "face/face_finder.h"

namespace kadrello::batch {

// The refusal of a run that is to replace the background when no background image can be had (back_img
// holds no picture, or the chosen one does not decode).
inline constexpr const char* kNoBackgroundRefusal =
    "簡易背景変更の背景画像がありません。back_imgフォルダの画像を確かめてから実行してください。";

// Why the run of `snapshot` cannot start, in the words the window shows, or nothing: background
// replacement without a background image (kNoBackgroundRefusal), a model file the run would use (for the branch it takes: with plates, or grouping by person) that the models folder
// lacks, or that cannot be loaded or does not take the program's tensors (run_models.h). When nothing
// stands in the way, the loaded models go into `services.models` for the run. The window asks before it
// starts a run; a run started all the same fails with this text before it touches any folder.
std::optional<std::string> runStartRefusal(const RunSnapshot& snapshot, RunServices& services);

// Runs the whole run on the calling thread and ends by publishing the end on the channel; never throws.
void cutDo(const RunSnapshot& snapshot, const RunServices& services, RunChannel& channel);

// The per-photo loader of face finding as a run's loader. `options` names every folder of the run.
PhotoLoader faceFinderLoader(std::shared_ptr<face::FaceFinder> finder, face::LoaderOptions options);

// A run on a thread of its own. Destroying it asks the run to stop and waits for it.
class BatchRunner {
public:
    BatchRunner(RunSnapshot snapshot, RunServices services);
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    RunChannel& channel() { return channel_; }
    // Waits for the run to end.
    void join();

private:
    const RunSnapshot snapshot_;
    const RunServices services_;
    RunChannel channel_;
    std::thread thread_;
};

}  // namespace kadrello::batch
