#pragma once
// The memory that the trials running side by side may take together. Each child may use its whole
// memory limit, and a check tries up to six files at once: at 3 GiB each that is more than many
// studio machines hold, and the kernel would kill the program, not the children. A trial therefore
// reserves its limit from one budget before its child starts and waits while the budget cannot hold
// it; a limit larger than the whole budget is cut to the budget, so that every trial can start.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kadrello::ml {

class TrialMemoryBudget {
public:
    explicit TrialMemoryBudget(std::uint64_t totalBytes);
    TrialMemoryBudget(const TrialMemoryBudget&) = delete;
    TrialMemoryBudget& operator=(const TrialMemoryBudget&) = delete;

    std::uint64_t totalBytes() const { return total_; }
    // `limitBytes`, or the whole budget when it is smaller.
    std::uint64_t capped(std::uint64_t limitBytes) const;

    // A share of the budget, given back when it goes.
    class Share {
    public:
        Share() = default;
        // A share is made where it is kept (take returns it in place); it is moved only by assignment.
        Share(Share&&) = delete;
        Share& operator=(Share&& other) noexcept;
        ~Share();
        std::uint64_t bytes() const { return bytes_; }
        explicit operator bool() const { return budget_ != nullptr; }

    private:
        friend class TrialMemoryBudget;
        Share(TrialMemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void giveBack();
        TrialMemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Waits until `limitBytes` (capped) fit beside the shares out, and takes them. Returns an empty
    // share, having taken nothing, once `abandon` (when given) is set while it waits.
    Share take(std::uint64_t limitBytes, const std::atomic<bool>* abandon = nullptr);

    // The bytes not taken now.
    std::uint64_t freeBytes() const;

private:
    void release(std::uint64_t bytes);

    const std::uint64_t total_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t taken_ = 0;
};

// The budget of the trials of this process: half the memory available when it is first asked for
// (as the program opens its window), so that the program, its photographs and the rest of the
// machine keep the other half. Without /proc/meminfo, room for one trial of the program's limit.
TrialMemoryBudget& programTrialBudget();

// While it lives, the budget of the process's trials is one of `totalBytes` (tests: a machine with less
// to spare than the program's limit of one trial). Set it while no trial is under way.
class ProgramTrialBudgetForTests {
public:
    explicit ProgramTrialBudgetForTests(std::uint64_t totalBytes);
    ~ProgramTrialBudgetForTests();
    ProgramTrialBudgetForTests(const ProgramTrialBudgetForTests&) = delete;
    ProgramTrialBudgetForTests& operator=(const ProgramTrialBudgetForTests&) = delete;

private:
    TrialMemoryBudget budget_;
};

}  // namespace kadrello::ml
