#pragma once
// What a run takes of the window when it starts, on the user-interface thread.
#include <future>
#include <optional>
#include <string>

#include "batch/folder_run.h"
#include "batch/run_snapshot.h"

namespace kadrello::window {

class RootWidget;

// A copy of every option, control text and folder that a run of `mode` reads: the controls' live texts
// (falling back to the options record where the panel lacks a control), the options record, the
// sliders' values, the output root and the background choice.
batch::RunSnapshot runSnapshotOf(const RootWidget& root, int mode);

// A run's snapshot and services after the check of every model file the run will use: with the loaded
// models, or with the reason the run cannot start in the words the window shows.
struct CheckedStart {
    batch::RunSnapshot snapshot;
    batch::RunServices services;
    std::optional<std::string> refusal;
};

// Loads and checks the run's model files on a thread of its own: large files take seconds, and the
// window keeps painting its busy popup meanwhile. The check reads only what it is given.
std::future<CheckedStart> checkRunStart(batch::RunSnapshot snapshot, batch::RunServices services);

}  // namespace kadrello::window
