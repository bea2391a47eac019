// The stop check a run puts on its loading threads: scopes nest (a load inside a load's search), each
// gives the thread back the check it had, and another thread never sees this thread's check.
#include "core/stop_check.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kadrello {
namespace {

TEST(StopCheck, NestedScopesGiveBackTheOuterCheckAndThenNone)
{
    std::string calls;
    {
        const StopCheckScope outer([&] { calls += 'o'; });
        checkForStop();
        {
            const StopCheckScope inner([&] { calls += 'i'; });
            checkForStop();
        }
        checkForStop();  // the outer check again
        std::thread other([] { checkForStop(); });  // a thread of its own: no check
        other.join();
    }
    checkForStop();  // none left
    EXPECT_EQ(calls, "oio");
}

TEST(StopCheck, WhatTheCheckThrowsGoesThrough)
{
    struct Stopped {};
    const StopCheckScope stop([] { throw Stopped{}; });
    EXPECT_THROW(checkForStop(), Stopped);
}

// A thread hands its check to work it starts elsewhere: the copy is the check of the scope in force.
TEST(StopCheck, TheCurrentCheckIsACopyOfTheInnermostOne)
{
    EXPECT_FALSE(currentStopCheck());
    std::string calls;
    std::function<void()> handed;
    {
        const StopCheckScope outer([&] { calls += 'o'; });
        const StopCheckScope inner([&] { calls += 'i'; });
        handed = currentStopCheck();
    }
    EXPECT_FALSE(currentStopCheck());
    std::thread elsewhere([&] {
        const StopCheckScope put(handed);
        checkForStop();
    });
    elsewhere.join();
    EXPECT_EQ(calls, "i");
}

}  // namespace
}  // namespace kadrello
