#pragma once
// The window's side of one batch run: the check of its model files, the worker, the poller that watches
// them, the popup, the cancel flag as the end step reads it, and the copies of the photographs without a
// face that follow a finished run. Destroying it waits for the check and the copies and asks the worker
// to stop and waits for it.
#include <QPointer>

#include <future>
#include <memory>
#include <optional>

#include "batch/batch_worker.h"
#include "batch/noface_copies.h"
#include "window/batch/cutting_popup.h"
#include "window/batch/run_start.h"
#include "window/ui_clock.h"

namespace kadrello::window {

struct CutRun {
    std::future<CheckedStart> startCheck;         // the model files' check; the worker starts after it
    std::unique_ptr<batch::BatchRunner> runner;
    UiClock::EventId poller = 0;
    QPointer<CuttingPopup> popup;
    // False once the operator pressed cancel: the end step tells a cancelled run from a finished one by
    // this flag alone, whatever the worker did after the press.
    bool cutDo_running = true;
    bool toChosenRoot = false;  // the run writes under the chosen output root (as it started)
    std::optional<batch::RunState> ended;  // the worker's end, once the poller has seen it
    std::future<batch::NoFaceCopyResult> copies;
    // A photograph the preview found without a face while the run's popup was up: its notice waits
    // until the popup has closed.
    std::optional<std::string> heldNotice;
};

}  // namespace kadrello::window
