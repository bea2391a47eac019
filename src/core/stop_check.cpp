/*
 * Keeps a per-thread pointer to the innermost scope's check; each scope saves the pointer it
 * replaces and restores it at its end.
 */
#include "core/stop_check.h"

namespace kadrello {
namespace {

thread_local const std::function<void()>* currentCheck = nullptr;

}  // namespace

StopCheckScope::StopCheckScope(std::function<void()> check) : check_(std::move(check)), previous_(currentCheck)
{
    // Points into this object, so scopes must end in reverse order on their own thread.
    currentCheck = &check_;
}

StopCheckScope::~StopCheckScope() { currentCheck = previous_; }

void checkForStop()
{
    if (currentCheck && *currentCheck)
        (*currentCheck)();
}

std::function<void()> currentStopCheck()
{
    return currentCheck ? *currentCheck : std::function<void()>();
}

}  // namespace kadrello
