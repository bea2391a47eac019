#pragma once
// The end-of-move timer's state: while the preview is dragged or an adjustment key is held, renders
// skip the slow background step; the first such render arms a periodic check (every 0.075 s on the
// user-interface clock), which asks for one full-quality render once the movement has been still for
// 0.2 s. This class holds the two values the renders write (the time of the last movement render and
// whether the check runs); the window owns one and hands `noteRender` to the renders as their
// end-of-move hook.
//
// Renders may come from the user-interface thread and from the sheet preview loader, so the state is
// guarded by a mutex; `arm` is called outside the lock and must itself be safe to call from any thread
// (the window posts the timer start to its own thread).
#include <functional>
#include <mutex>

namespace kadrello::render {

class EndOfMoveTimer {
public:
    using Clock = std::function<double()>;  // wall-clock seconds

    explicit EndOfMoveTimer(std::function<void()> arm, Clock clock = {});

    // A render made while moving: notes the time; the first one after an idle state prints
    // "Loop CHECK START" and arms the periodic check.
    void noteRender();
    // The periodic check's test: more than 0.2 s since the last movement render.
    bool stillSince(double now) const;
    // The check ended (the movement stopped, or the screen was rebuilt): the next movement arms it again.
    void stop();

    bool running() const;
    double lastMoveTime() const;

private:
    std::function<void()> arm_;
    Clock clock_;
    mutable std::mutex mutex_;
    double lastMoveTime_ = 0;   // lastmoveTime
    bool running_ = false;      // is_loop_check_start
};

}  // namespace kadrello::render
