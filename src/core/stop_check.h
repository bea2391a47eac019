#pragma once
// A batch run's cancel reaches into the long steps of a photograph's load. The run loads through a
// loader that knows nothing of the run, on threads of the run's own, so the run puts its stop check on
// the loading thread for as long as the load lasts; the image decoder and the searches call
// checkForStop() between their steps, and the check throws to end the load. A thread without a check
// goes on.
#include <functional>

namespace kadrello {

class StopCheckScope {
public:
    explicit StopCheckScope(std::function<void()> check);
    ~StopCheckScope();  // the thread gets back the check it had before
    StopCheckScope(const StopCheckScope&) = delete;
    StopCheckScope& operator=(const StopCheckScope&) = delete;

private:
    std::function<void()> check_;
    const std::function<void()>* previous_;
};

// Calls the stop check of the calling thread, if it has one; whatever it throws goes through.
void checkForStop();

// A copy of the calling thread's stop check (empty without one), for work the thread hands to a thread
// of its own (a decode ahead): that thread puts it on with a StopCheckScope. The copy may be called
// after the scope that set it has ended, so a check that is handed on captures only what outlives the
// work it is handed to.
std::function<void()> currentStopCheck();

}  // namespace kadrello
