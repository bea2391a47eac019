#include "face/read_ahead.h"

#include <algorithm>
#include <chrono>

#include "core/stop_check.h"

namespace kadrello::face {
namespace {

constexpr std::chrono::milliseconds kStopCheckInterval{20};

}  // namespace

ReadAhead::ReadAhead(PhotoReader reader, std::size_t capacity)
    : reader_(std::move(reader)), capacity_(std::max<std::size_t>(capacity, 1)) {}

ReadAhead::~ReadAhead() { clear(); }

void ReadAhead::prefetch(const std::string& path) {
    std::deque<Pending> dropped;  // waited for outside the lock
    std::lock_guard lock(mutex_);
    const auto same = [&path](const Pending& p) { return p.first == path; };
    if (std::any_of(pending_.begin(), pending_.end(), same)) return;
    pending_.emplace_back(path, std::async(std::launch::async, reader_, std::filesystem::path(path)).share());
    while (pending_.size() > capacity_) {
        dropped.push_back(std::move(pending_.front()));
        pending_.pop_front();
    }
}

PhotoRead ReadAhead::read(const std::string& path) {
    std::shared_future<PhotoRead> decoded;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(pending_.begin(), pending_.end(), [&path](const Pending& p) { return p.first == path; });
        if (it != pending_.end()) {
            decoded = std::move(it->second);
            pending_.erase(it);
        }
    }
    if (!decoded.valid()) return reader_(path);
    try {
        // A cancelled batch load stops waiting; the decode goes back to wait for a later read, because
        // dropping the last hold of it here would wait for the decode all the same.
        while (decoded.wait_for(kStopCheckInterval) != std::future_status::ready) checkForStop();
    } catch (...) {
        std::lock_guard lock(mutex_);
        pending_.emplace_front(path, std::move(decoded));
        throw;
    }
    return decoded.get();
}

void ReadAhead::clear() {
    std::deque<Pending> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
}

}  // namespace kadrello::face
