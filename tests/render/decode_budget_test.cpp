// The decode budget every decoding thread shares: a decode that does not fit waits for another's hold,
// in the order of asking; a picture larger than the whole budget goes alone; a stop ends the wait; a
// hold goes back whatever ends the decode.
#include "render/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/stop_check.h"

namespace kadrello::render {
namespace {

using namespace std::chrono_literals;

// Waits (at most 10 s) until `ready`; a synchronisation, not a time limit under test.
bool eventually(const std::function<bool()>& ready)
{
    for (int i = 0; i < 10000 && !ready(); ++i)
        std::this_thread::sleep_for(1ms);
    return ready();
}

// A decode's admission on a thread of its own, that keeps its hold until told to give it back.
class Asker {
public:
    // A thread still waiting when the Asker goes is stopped, so that a failing test ends.
    explicit Asker(std::uint64_t bytes, std::function<void()> stopCheck = {})
        : thread_([this, bytes, stopCheck = std::move(stopCheck)] {
              const StopCheckScope stop([this, &stopCheck] {
                  if (release_)
                      throw std::runtime_error("the test is over");
                  if (stopCheck)
                      stopCheck();
              });
              try {
                  DecodeHold hold = admitDecode(bytes);
                  admitted_ = true;
                  while (!release_)
                      std::this_thread::sleep_for(1ms);
              } catch (...) {
                  thrown_ = true;
              }
          })
    {
    }
    ~Asker()
    {
        release_ = true;
        thread_.join();
    }
    bool admitted() const { return admitted_; }
    bool thrown() const { return thrown_; }
    void release() { release_ = true; }
    void join() { thread_.join(); }

private:
    std::atomic<bool> admitted_{false}, thrown_{false}, release_{false};
    std::thread thread_;
};

TEST(DecodeBudget, ADecodeThatDoesNotFitWaitsForAHoldToGoBack)
{
    const DecodeBudgetForTests budget(100);
    std::optional<DecodeHold> first = admitDecode(60);
    Asker fitting(40);  // 60 + 40 fits beside
    ASSERT_TRUE(eventually([&] { return fitting.admitted(); }));
    fitting.release();
    ASSERT_TRUE(eventually([] { return decodeBytesHeld() == 60; }));

    Asker second(60);
    ASSERT_TRUE(eventually([] { return decodesWaiting() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second.admitted());
    first.reset();
    EXPECT_TRUE(eventually([&] { return second.admitted(); }));
}

TEST(DecodeBudget, APictureLargerThanTheBudgetIsReadAloneOnceNothingElseIsHeld)
{
    const DecodeBudgetForTests budget(100);
    std::optional<DecodeHold> small = admitDecode(10);
    Asker huge(500);
    ASSERT_TRUE(eventually([] { return decodesWaiting() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(huge.admitted());
    small.reset();
    ASSERT_TRUE(eventually([&] { return huge.admitted(); }));
    EXPECT_EQ(decodeBytesHeld(), 500u);

    Asker beside(1);  // nothing fits beside a picture past the budget
    ASSERT_TRUE(eventually([] { return decodesWaiting() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(beside.admitted());
    huge.release();
    EXPECT_TRUE(eventually([&] { return beside.admitted(); }));
}

TEST(DecodeBudget, DecodesAreAdmittedInTheOrderTheyAsked)
{
    // A small decode that would fit must not pass a large one waiting before it: a stream of small
    // pictures would starve the large one for ever.
    const DecodeBudgetForTests budget(100);
    std::optional<DecodeHold> first = admitDecode(50);
    Asker large(100);
    ASSERT_TRUE(eventually([] { return decodesWaiting() == 1; }));
    Asker small(10);
    ASSERT_TRUE(eventually([] { return decodesWaiting() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(small.admitted());
    first.reset();
    ASSERT_TRUE(eventually([&] { return large.admitted(); }));
    large.release();
    EXPECT_TRUE(eventually([&] { return small.admitted(); }));
}

TEST(DecodeBudget, AStopEndsTheWaitAndGivesUpThePlaceInLine)
{
    struct Stopped {};
    const DecodeBudgetForTests budget(100);
    std::optional<DecodeHold> whole = admitDecode(100);
    std::atomic<bool> stop{false};
    Asker stopped(50, [&stop] {
        if (stop)
            throw Stopped{};
    });
    ASSERT_TRUE(eventually([] { return decodesWaiting() == 1; }));
    Asker after(50);
    ASSERT_TRUE(eventually([] { return decodesWaiting() == 2; }));
    stop = true;
    ASSERT_TRUE(eventually([&] { return stopped.thrown(); }));
    EXPECT_FALSE(stopped.admitted());
    EXPECT_EQ(decodesWaiting(), 1u);
    whole.reset();
    EXPECT_TRUE(eventually([&] { return after.admitted(); }));
    EXPECT_EQ(decodeBytesHeld(), 50u);
}

TEST(DecodeBudget, AHoldGoesBackWhateverEndsTheDecode)
{
    const DecodeBudgetForTests budget(100);
    const auto decodeThatFails = [] {
        const DecodeHold hold = admitDecode(80);
        throw std::runtime_error("damaged");
    };
    EXPECT_THROW(decodeThatFails(), std::runtime_error);
    EXPECT_EQ(decodeBytesHeld(), 0u);

    DecodeHold moved = admitDecode(30);
    DecodeHold taken = std::move(moved);
    moved = admitDecode(20);  // the moved-from hold held nothing
    EXPECT_EQ(decodeBytesHeld(), 50u);
    taken = std::move(moved);  // the 30 taken before go back
    EXPECT_EQ(decodeBytesHeld(), 20u);
    EXPECT_EQ(taken.bytes(), 20u);
    EXPECT_EQ(moved.bytes(), 0u);
}

TEST(DecodeBudget, TheMachineBudgetIsHalfTheAvailableMemoryWithinItsBounds)
{
    const std::uint64_t bytes = decodeBudgetBytes();
    EXPECT_GE(bytes, 512ull << 20);
    EXPECT_LE(bytes, 16ull << 30);
}

// Half of what the machine has to spare, never less than 512 MiB nor more than 16 GiB; 2 GiB for a
// machine that cannot say, or says it has nothing.
TEST(DecodeBudget, TheBudgetOfAMachineFollowsWhatItHasAvailable)
{
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20, GiB = std::uint64_t{1} << 30;
    struct Case {
        const char* machine;
        std::optional<std::uint64_t> available;
        std::uint64_t budget;
    };
    for (const Case& c : {Case{"8 GiB available: half", 8 * GiB, 4 * GiB},
                          Case{"a small machine: the floor", 600 * MiB, 512 * MiB},
                          Case{"64 GiB available: the ceiling", 64 * GiB, 16 * GiB},
                          Case{"a petabyte available: the ceiling", std::uint64_t{1} << 50, 16 * GiB},
                          Case{"no MemAvailable", std::nullopt, 2 * GiB},
                          Case{"nothing available said", 0, 2 * GiB}})
        EXPECT_EQ(decodeBudgetFor(c.available), c.budget) << c.machine;
}

}  // namespace
}  // namespace kadrello::render
