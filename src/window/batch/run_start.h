#pragma once
// What a run takes of the window when it starts, on the user-interface thread.
#include "batch/run_snapshot.h"

namespace kadrello::window {

class RootWidget;

// A copy of every option, control text and folder that a run of `mode` reads: the controls' live texts
// (falling back to the options record where the panel lacks a control), the options record, the
// sliders' values, the output root and the background choice.
batch::RunSnapshot runSnapshotOf(const RootWidget& root, int mode);

}  // namespace kadrello::window
