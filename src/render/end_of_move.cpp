/*
 * Collapses a burst of movement renders into a single arming: noteRender stamps the time and flips
 * running_, the periodic check polls stillSince, and stop clears the flag so that the next render
 * arms again.
 */
#include "render/end_of_move.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace kadrello::render {
namespace {

double wallClockSeconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

EndOfMoveTimer::EndOfMoveTimer(std::function<void()> arm, Clock clock)
    : arm_(std::move(arm)), clock_(clock ? std::move(clock) : Clock(wallClockSeconds))
{
}

void EndOfMoveTimer::noteRender()
{
    // Decided under the lock and acted on after it: of several concurrent renders just one finds
    // running_ false, and arm_ can call back into this object without deadlocking on the
    // non-recursive mutex.
    bool armNow = false;
    {
        std::lock_guard lock(mutex_);
        lastMoveTime_ = clock_();
        if (!running_) {
            running_ = true;
            armNow = true;
        }
    }
    if (!armNow)
        return;
    std::printf("Loop CHECK START\n");
    std::fflush(stdout);
    if (arm_)
        arm_();
}

bool EndOfMoveTimer::stillSince(double now) const
{
    std::lock_guard lock(mutex_);
    // Strictly more: with the last render at 10.0, a `now` of 10.1 is not still, 10.3 is.
    return now - lastMoveTime_ > 0.2;
}

void EndOfMoveTimer::stop()
{
    std::lock_guard lock(mutex_);
    running_ = false;
}

bool EndOfMoveTimer::running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

double EndOfMoveTimer::lastMoveTime() const
{
    std::lock_guard lock(mutex_);
    return lastMoveTime_;
}

}  // namespace kadrello::render
