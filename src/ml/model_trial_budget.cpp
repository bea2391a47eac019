/*
 * Hands out byte shares of a fixed total. take blocks until its bytes fit and returns a Share;
 * destroying or overwriting that Share calls release, which lowers taken_ and wakes the waiters.
 * The mutex guards taken_ alone, since the total never changes.
 */
#include "ml/model_trial_budget.h"

#include <algorithm>
#include <chrono>

#include "core/machine_memory.h"
#include "ml/model_trial.h"

namespace kadrello::ml {
namespace {

// How often a waiting trial looks whether it has been given up.
constexpr auto kAbandonPoll = std::chrono::milliseconds(20);

}  // namespace

TrialMemoryBudget::TrialMemoryBudget(std::uint64_t totalBytes) : total_(totalBytes) {}

std::uint64_t TrialMemoryBudget::capped(std::uint64_t limitBytes) const { return std::min(limitBytes, total_); }

TrialMemoryBudget::Share TrialMemoryBudget::take(std::uint64_t limitBytes, const std::atomic<bool>* abandon) {
    const std::uint64_t bytes = capped(limitBytes);
    std::unique_lock lock(mutex_);
    // With a total of 8 and shares of 3, two callers hold 6 and a third waits, as 6 + 3 > 8.
    while (taken_ + bytes > total_) {
        if (abandon && *abandon) return {};
        // Setting the flag notifies nobody, so the wait is timed to let the loop read it again.
        released_.wait_for(lock, kAbandonPoll);
    }
    if (abandon && *abandon) return {};
    taken_ += bytes;
    return Share(this, bytes);
}

std::uint64_t TrialMemoryBudget::freeBytes() const {
    std::lock_guard lock(mutex_);
    return total_ - taken_;
}

void TrialMemoryBudget::release(std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        taken_ -= bytes;
    }
    // All are woken because waiters may need different amounts.
    released_.notify_all();
}

TrialMemoryBudget::Share& TrialMemoryBudget::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        giveBack();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        // Without this, both shares would return the same bytes.
        other.budget_ = nullptr;
    }
    return *this;
}

TrialMemoryBudget::Share::~Share() { giveBack(); }

void TrialMemoryBudget::Share::giveBack() {
    if (budget_) budget_->release(bytes_);
    budget_ = nullptr;
}

namespace {
std::atomic<TrialMemoryBudget*> budgetForTests{nullptr};
}  // namespace

TrialMemoryBudget& programTrialBudget() {
    if (TrialMemoryBudget* standIn = budgetForTests) return *standIn;
    // Measured once, on the first call that finds no test budget.
    static TrialMemoryBudget budget([] {
        if (const auto available = machineAvailableMemory()) return *available / 2;
        return programTrialLimits(TrialRole::tflite).memoryBytes;
    }());
    return budget;
}

ProgramTrialBudgetForTests::ProgramTrialBudgetForTests(std::uint64_t totalBytes) : budget_(totalBytes) {
    budgetForTests = &budget_;
}

ProgramTrialBudgetForTests::~ProgramTrialBudgetForTests() { budgetForTests = nullptr; }

}  // namespace kadrello::ml
