/*
 * Makes threads queue for shares of one process-wide byte count before they decode. admitDecode
 * takes a share from the single Budget and wraps it in a DecodeHold, whose release gives the same
 * number back and wakes the queue. One mutex guards the total, the held bytes and the line of
 * tickets; the latest demand is a separate atomic.
 */
#include "render/decode_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/machine_memory.h"
#include "core/stop_check.h"

namespace kadrello::render {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFloor = 512 * kMiB;
constexpr std::uint64_t kCeiling = 16 * 1024 * kMiB;
constexpr std::uint64_t kUnknownMachine = 2 * 1024 * kMiB;
constexpr std::chrono::milliseconds kStopCheckInterval{50};

class Budget {
public:
    std::uint64_t size()
    {
        std::lock_guard lock(mutex_);
        return sizedLocked();
    }

    // Measures the machine first if nothing has yet, so the size returned is a real one that can
    // be restored later, not the 0 of an unsized budget.
    std::uint64_t resize(std::uint64_t bytes)
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t previous = sizedLocked();
        total_ = bytes;
        changed_.notify_all();
        return previous;
    }

    std::uint64_t held()
    {
        std::lock_guard lock(mutex_);
        return held_;
    }

    std::size_t waiting()
    {
        std::lock_guard lock(mutex_);
        return line_.size();
    }

    // Waits until `bytes` fits, first in line; takes it.
    void take(std::uint64_t bytes)
    {
        std::unique_lock lock(mutex_);
        // fits() reads total_ directly, so the size must be settled before the loop.
        sizedLocked();
        const std::uint64_t ticket = nextTicket_++;
        line_.push_back(ticket);
        try {
            // Being first matters as much as fitting: with 2048 MiB in total and 1500 held, a
            // request for 600 waits, and a later one for 100 waits behind it. Otherwise small
            // pictures could hold a large one back indefinitely.
            while (line_.front() != ticket || !fits(bytes)) {
                changed_.wait_for(lock, kStopCheckInterval);
                // The check may take locks of its own: never under this one.
                lock.unlock();
                checkForStop();
                lock.lock();
            }
        } catch (...) {
            // A stop thrown by the check arrives here with the mutex released; the line may be
            // changed only under it.
            if (!lock.owns_lock())
                lock.lock();
            // The ticket may stand anywhere in the line, not just in front. Left behind, it would
            // block every later one.
            line_.erase(std::find(line_.begin(), line_.end(), ticket));
            changed_.notify_all();  // the next in line may fit now
            throw;
        }
        line_.pop_front();
        held_ += bytes;
        // Wakes all, since only the thread with the new front ticket can go on and it may fit
        // beside this share.
        changed_.notify_all();
    }

    void give(std::uint64_t bytes) noexcept
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        changed_.notify_all();
    }

private:
    // A picture larger than the whole budget fits once nothing else is held, and then holds more than
    // the budget: nothing else fits beside it.
    bool fits(std::uint64_t bytes) const { return held_ == 0 || held_ + bytes <= total_; }

    // Call with mutex_ held. A computed size is at least 512 MiB, so 0 can stand for "not measured
    // yet".
    std::uint64_t sizedLocked()
    {
        if (total_ == 0)
            total_ = decodeBudgetFor(machineAvailableMemory());
        return total_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t total_ = 0;  // 0 until the first use
    std::uint64_t held_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> line_;  // tickets of the waiting decodes, first come first
};

Budget& budget()
{
    static Budget shared;
    return shared;
}

std::atomic<std::uint64_t> latestDemand{0};

}  // namespace

std::uint64_t decodeBudgetFor(std::optional<std::uint64_t> availableBytes)
{
    if (!availableBytes || *availableBytes == 0)
        return kUnknownMachine;
    // 6 GiB available gives 3 GiB; 600 MiB gives the floor of 512 MiB, 40 GiB the ceiling of 16
    // GiB.
    return std::clamp(*availableBytes / 2, kFloor, kCeiling);
}

DecodeHold admitDecode(std::uint64_t bytes)
{
    if (bytes == 0)
        return DecodeHold();
    // Recorded before the wait, so a decode still queued or stopped there counts as the latest.
    latestDemand = bytes;
    budget().take(bytes);
    return DecodeHold(bytes);
}

void DecodeHold::release() noexcept
{
    if (bytes_ != 0)
        budget().give(bytes_);
    // Zeroed so that a second release gives nothing back twice.
    bytes_ = 0;
}

DecodeHold::~DecodeHold() { release(); }

DecodeHold& DecodeHold::operator=(DecodeHold&& other) noexcept
{
    // Moving a hold onto itself must not give back a share still in use.
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

std::uint64_t decodeBudgetBytes() { return budget().size(); }
std::uint64_t decodeBytesHeld() { return budget().held(); }
std::uint64_t latestDecodeBytes() { return latestDemand; }
std::size_t decodesWaiting() { return budget().waiting(); }

DecodeBudgetForTests::DecodeBudgetForTests(std::uint64_t bytes) : previous_(budget().resize(bytes)) { latestDemand = 0; }
DecodeBudgetForTests::~DecodeBudgetForTests() { budget().resize(previous_); }

}  // namespace kadrello::render
