#pragma once
// A per-path cache shared by the loader threads. A lookup copies the record out and a store replaces it,
// each one step under the lock; no lock is held while a search runs, so of two searches of one path the
// later store wins. Clearing (a drop) starts a new generation: a search that began before the drop
// cannot put its stale record back afterwards.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kadrello::face {

template <typename Record>
class LockedCache {
public:
    std::uint64_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }

    std::optional<Record> get(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto it = records_.find(key);
        if (it == records_.end()) return std::nullopt;
        return it->second;
    }

    // Stores unless the cache was cleared since `generation` was read.
    void put(const std::string& key, Record record, std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        records_.insert_or_assign(key, std::move(record));
    }

    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
        ++generation_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return records_.size();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Record> records_;
    std::uint64_t generation_ = 0;
};

}  // namespace kadrello::face
