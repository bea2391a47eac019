// The trials that run side by side share one memory budget: a trial waits while the budget cannot hold
// its child's limit beside the others', and no child's limit exceeds the whole budget.
#include "core/machine_memory.h"
#include "ml/model_trial_budget.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kadrello::test {
namespace {

using ml::TrialMemoryBudget;
constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

TEST(TrialMemoryBudgetTest, ASecondTrialWaitsUntilTheFirstGivesItsShareBack) {
    TrialMemoryBudget budget(4 * kGiB);
    auto first = budget.take(3 * kGiB);
    ASSERT_TRUE(first);
    std::atomic<bool> secondStarted{false};
    std::thread second([&] {
        const auto share = budget.take(3 * kGiB);
        secondStarted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondStarted) << "two 3 GiB trials ran within 4 GiB";
    EXPECT_EQ(budget.freeBytes(), 1 * kGiB);
    first = {};
    second.join();
    EXPECT_TRUE(secondStarted);
    EXPECT_EQ(budget.freeBytes(), 4 * kGiB);
}

TEST(TrialMemoryBudgetTest, TrialsThatFitTogetherRunTogether) {
    TrialMemoryBudget budget(7 * kGiB);
    const auto a = budget.take(3 * kGiB), b = budget.take(3 * kGiB);
    EXPECT_TRUE(a && b);
    EXPECT_EQ(budget.freeBytes(), 1 * kGiB);
}

TEST(TrialMemoryBudgetTest, ALimitLargerThanTheBudgetIsCutToIt) {
    TrialMemoryBudget budget(2 * kGiB);
    EXPECT_EQ(budget.capped(3 * kGiB), 2 * kGiB);
    EXPECT_EQ(budget.capped(kGiB), kGiB);
    // Uncut, it would wait for ever: the watchdog gives it up.
    std::atomic<bool> abandon{false}, taken{false};
    std::thread watchdog([&] {
        for (int waited = 0; waited < 200 && !taken; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        abandon = true;
    });
    const auto share = budget.take(3 * kGiB, &abandon);
    taken = true;
    watchdog.join();
    ASSERT_TRUE(share);
    EXPECT_EQ(share.bytes(), 2 * kGiB);
}

TEST(TrialMemoryBudgetTest, AWaitingTrialGivenUpTakesNothing) {
    TrialMemoryBudget budget(3 * kGiB);
    const auto first = budget.take(3 * kGiB);
    std::atomic<bool> abandon{false};
    std::thread giveUp([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        abandon = true;
    });
    const auto second = budget.take(kGiB, &abandon);
    giveUp.join();
    EXPECT_FALSE(second);
    EXPECT_EQ(budget.freeBytes(), 0u);
}

// Given up before it asks (the window closing as the trial begins), a trial takes nothing even where
// the budget has room for it.
TEST(TrialMemoryBudgetTest, ATrialGivenUpBeforeItAsksTakesNothing) {
    TrialMemoryBudget budget(4 * kGiB);
    const std::atomic<bool> abandon{true};
    const auto share = budget.take(kGiB, &abandon);
    EXPECT_FALSE(share);
    EXPECT_EQ(budget.freeBytes(), 4 * kGiB);
}

TEST(TrialMemoryBudgetTest, TheBudgetIsReadFromMemAvailable) {
    const std::string meminfo = "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   16000000 kB\n";
    EXPECT_EQ(availableMemoryBytes(meminfo), std::uint64_t(16000000) * 1024);
    EXPECT_EQ(availableMemoryBytes("MemTotal: 1 kB\n"), std::nullopt);
    // The process's budget is half of what the machine has available: some of it, never all of it.
    const std::uint64_t budget = ml::programTrialBudget().totalBytes();
    EXPECT_GT(budget, 0u);
}

}  // namespace
}  // namespace kadrello::test
