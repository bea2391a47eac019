// The preview's loads off the user-interface thread: a result is handed out to its own generation
// only, and a closing window stops the loads under way through their stop check instead of waiting for
// a photograph that decodes for many seconds.
#include "preview/latest_loads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/stop_check.h"

namespace kadrello::preview {
namespace {

using namespace std::chrono_literals;

TEST(LatestLoads, AResultGoesToItsOwnGenerationOnly)
{
    LatestLoads<int> loads;
    loads.start(1, [] { return 10; });
    loads.start(2, [] { return 20; });
    std::optional<LoadOutcome<int>> second;
    for (int i = 0; i < 10000 && !second; ++i) {
        second = loads.take(2);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(second && second->value);
    EXPECT_EQ(*second->value, 20);
    EXPECT_FALSE(loads.take(1));  // older than the one taken: dropped
}

TEST(LatestLoads, GoingStopsTheLoadsUnderWay)
{
    std::atomic<int> started{0}, stopped{0};
    {
        LatestLoads<int> loads;
        for (std::uint64_t generation : {1, 2})
            loads.start(generation, [&] {
                ++started;
                try {
                    for (int i = 0; i < 10000; ++i) {  // a decode of 10 s unless stopped
                        checkForStop();
                        std::this_thread::sleep_for(1ms);
                    }
                } catch (...) {
                    ++stopped;
                    throw;
                }
                return 0;
            });
        while (started < 2)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(stopped, 2);
}

}  // namespace
}  // namespace kadrello::preview
