#include "face/read_ahead.h"

#include <algorithm>
#include <chrono>

#include "core/stop_check.h"

namespace kadrello::face {
namespace {

constexpr std::chrono::milliseconds kStopCheckInterval{20};

// Ends a decode ahead that nobody will take.
struct DecodeDropped {};

}  // namespace

ReadAhead::ReadAhead(PhotoReader reader, std::size_t capacity)
    : reader_(std::move(reader)), capacity_(std::max<std::size_t>(capacity, 1)) {}

ReadAhead::~ReadAhead() { clear(); }

ReadAhead::Pending ReadAhead::start(const std::string& path) {
    Pending pending{path, {}, std::make_shared<DecodeState>()};
    // The decode ahead stops with the run that named it, and when it is dropped: a cancel or a closing
    // window must not wait for a photograph read on a thread of its own.
    auto stopCheck = [callerCheck = currentStopCheck(), state = pending.state] {
        try {
            if (state->dropped) throw DecodeDropped{};
            if (callerCheck) callerCheck();
        } catch (...) {
            state->stopped = true;
            throw;
        }
    };
    pending.decoded = std::async(std::launch::async,
                                 [reader = reader_, file = std::filesystem::path(path), stopCheck = std::move(stopCheck)] {
                                     const StopCheckScope stop(stopCheck);
                                     return reader(file);
                                 })
                          .share();
    return pending;
}

void ReadAhead::prefetch(const std::string& path) {
    std::deque<Pending> dropped;  // waited for outside the lock
    std::lock_guard lock(mutex_);
    const auto same = [&path](const Pending& p) { return p.path == path; };
    if (std::any_of(pending_.begin(), pending_.end(), same)) return;
    pending_.push_back(start(path));
    while (pending_.size() > capacity_) {
        pending_.front().state->dropped = true;
        dropped.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
}

PhotoRead ReadAhead::read(const std::string& path) {
    std::optional<Pending> taken;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(pending_.begin(), pending_.end(), [&path](const Pending& p) { return p.path == path; });
        if (it != pending_.end()) {
            taken = std::move(*it);
            pending_.erase(it);
        }
    }
    if (!taken) return reader_(path);
    try {
        // A cancelled batch load stops waiting; the decode goes back to wait for a later read, because
        // dropping the last hold of it here would wait for the decode all the same.
        while (taken->decoded.wait_for(kStopCheckInterval) != std::future_status::ready) checkForStop();
    } catch (...) {
        std::lock_guard lock(mutex_);
        pending_.push_front(std::move(*taken));
        throw;
    }
    // A decode ahead that a stop ended says nothing of the photograph: it is read now, under this
    // thread's own check.
    if (taken->state->stopped) return reader_(path);
    return taken->decoded.get();
}

void ReadAhead::clear() {
    std::deque<Pending> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(pending_);
    }
    for (Pending& pending : dropped) pending.state->dropped = true;
}

}  // namespace kadrello::face
