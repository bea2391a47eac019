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

}  // namespace kadrello
