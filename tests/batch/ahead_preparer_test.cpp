// The look-ahead of the batch preparer, bounded by bytes beside the count: workers run no further ahead
// than the byte limit lets them, the decodes under way count against it, the item the consumer takes
// next is prepared even when it alone passes the limit, and a preparer going away while its workers
// wait for bytes ends them at once. A preparer that deadlocks would hang the suite: a watchdog ends the
// process instead, naming the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "batch/ahead_preparer.h"
#include "render/decode_budget.h"

namespace kadrello::test {
namespace {

using namespace batch;
using namespace std::chrono_literals;

// Ends the process when the case has not finished within a generous time: a wait that never ends.
class Watchdog {
public:
    explicit Watchdog(const char* what) : thread_([this, what] {
        std::unique_lock lock(mutex_);
        if (!done_cv_.wait_for(lock, 30s, [this] { return done_; })) {
            std::fprintf(stderr, "ahead preparer never returned: %s\n", what);
            std::abort();
        }
    }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

struct Weighed {
    std::size_t index = 0;
    std::uint64_t bytes = 0;
};

std::uint64_t weightOf(const Weighed& item) { return item.bytes; }

// What the consumer and the workers see of the items prepared and not yet taken.
struct Ledger {
    std::atomic<std::uint64_t> ready{0};
    std::atomic<std::uint64_t> mostReady{0};
    std::atomic<std::uint64_t> mostReadyLate{0};  // once the first items are long taken
    std::atomic<std::size_t> asking{0};  // the index the consumer takes next
    std::atomic<std::size_t> mostLead{0};

    void started(std::size_t index)
    {
        const std::size_t lead = index > asking ? index - asking : 0;
        std::size_t seen = mostLead;
        while (lead > seen && !mostLead.compare_exchange_weak(seen, lead)) {}
    }
    void prepared(std::uint64_t bytes, bool late = false)
    {
        const std::uint64_t now = ready += bytes;
        raise(mostReady, now);
        if (late)
            raise(mostReadyLate, now);
    }
    static void raise(std::atomic<std::uint64_t>& most, std::uint64_t now)
    {
        std::uint64_t seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {}
    }
};

// Takes every item in order, slower than the workers prepare them, so that they run ahead as far as
// they are let; checks the order.
void takeAll(AheadPreparer<Weighed>& preparer, std::size_t count, Ledger& ledger)
{
    for (std::size_t i = 0; i < count; ++i) {
        ledger.asking = i;
        const Weighed item = preparer.take(i);
        ledger.ready -= item.bytes;
        EXPECT_EQ(item.index, i);
        std::this_thread::sleep_for(2ms);
    }
}

TEST(AheadPreparerBytes, WorkersStayWithinTheByteLimit)
{
    // Each worker may start one item while the bytes still allow, and the consumer's count lags by
    // the item it takes; past that, only the limit. The count window alone would let 16 run ahead.
    const int threads = 8;
    const std::uint64_t weight = 100, limit = 200;
    const std::size_t count = 60;
    render::DecodeBudgetForTests budget(std::uint64_t{1} << 30);  // no photograph decoded yet
    Watchdog watchdog("byte limit");
    Ledger ledger;
    AheadPreparer<Weighed> preparer(
        count, threads,
        [&](std::size_t i) {
            std::this_thread::sleep_for(1ms);
            ledger.prepared(weight, i >= count / 2);
            return Weighed{i, weight};
        },
        weightOf, limit);
    takeAll(preparer, count, ledger);
    EXPECT_LE(ledger.mostReady.load(), limit + (threads + 1) * weight);
    // Taking gives the bytes back: the workers still run ahead up to the limit late in the run.
    EXPECT_GT(ledger.mostReadyLate.load(), limit);
}

TEST(AheadPreparerBytes, DecodesUnderWayCountAgainstTheLimit)
{
    // Decodes elsewhere hold more than the limit: nothing but the next item taken may start, also when
    // the latest decode was a small one (each item under way then counts at next to nothing, and only
    // the bytes held bound the look-ahead).
    const std::uint64_t limit = 1000;
    for (const bool smallDecodeLast : {false, true}) {
        SCOPED_TRACE(smallDecodeLast ? "a 1-byte decode came last" : "the large decode came last");
        render::DecodeBudgetForTests budget(std::uint64_t{1} << 30);
        const std::size_t count = 30;
        Watchdog watchdog("decodes under way");
        Ledger ledger;
        {
            const render::DecodeHold decoding = render::admitDecode(limit + 1);
            if (smallDecodeLast)
                render::admitDecode(1);  // given back at once
            AheadPreparer<Weighed> preparer(
                count, 4,
                [&](std::size_t i) {
                    ledger.started(i);
                    return Weighed{i, 0};
                },
                weightOf, limit);
            takeAll(preparer, count, ledger);
        }
        // The consumer's index lags the preparer's by at most the item just taken.
        EXPECT_LE(ledger.mostLead.load(), 1u);
    }
}

// A view into a picture keeps the whole picture alive: a 1 × 1 view into a large one weighs the large
// one, a copy of it only its own pixel.
TEST(AheadPreparerBytes, APictureWeighsTheWholeBufferItKeepsAlive)
{
    const cv::Mat large(1000, 800, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat view = large(cv::Rect(10, 20, 1, 1));
    EXPECT_EQ(pictureBytes(view), pictureBytes(large));
    EXPECT_EQ(pictureBytes(large), 1000u * 800 * 3);
    EXPECT_EQ(pictureBytes(view.clone()), 3u);
    EXPECT_EQ(pictureBytes(cv::Mat()), 0u);
}

TEST(AheadPreparerBytes, ItemsBeingPreparedCountAtTheLatestDecode)
{
    // Each item under way is taken to hold what the latest decode asked for. 8 threads would allow
    // eight at once.
    struct Case {
        const char* what;
        std::uint64_t latestDecode;  // 0: no photograph decoded yet
        std::uint64_t limit;
        int mostUnderWay;
        int leastOfTheMost;  // the workers do run side by side as far as they are let
    };
    for (const Case& c : {Case{"100 bytes a photograph under a limit of 300: two, and the next one taken", 100, 300, 3, 2},
                          Case{"no photograph's size known yet: one at a time", 0, std::uint64_t{1} << 40, 1, 1}}) {
        SCOPED_TRACE(c.what);
        render::DecodeBudgetForTests budget(std::uint64_t{1} << 30);
        if (c.latestDecode != 0)
            render::admitDecode(c.latestDecode);
        const std::size_t count = 40;
        Watchdog watchdog("items under way");
        std::atomic<int> underWay{0}, mostUnderWay{0};
        AheadPreparer<Weighed> preparer(
            count, 8,
            [&](std::size_t i) {
                const int now = ++underWay;
                int seen = mostUnderWay;
                while (now > seen && !mostUnderWay.compare_exchange_weak(seen, now)) {}
                std::this_thread::sleep_for(5ms);
                --underWay;
                return Weighed{i, 0};
            },
            weightOf, c.limit);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(preparer.take(i).index, i);
        EXPECT_LE(mostUnderWay.load(), c.mostUnderWay);
        EXPECT_GE(mostUnderWay.load(), c.leastOfTheMost);
    }
}

TEST(AheadPreparerBytes, TheNextItemTakenIsPreparedWhenItAlonePassesTheLimit)
{
    const std::size_t count = 12;
    Watchdog watchdog("an item past the limit");
    Ledger ledger;
    AheadPreparer<Weighed> preparer(
        count, 4, [&](std::size_t i) { return Weighed{i, 5000}; }, weightOf, 10);
    takeAll(preparer, count, ledger);
}

TEST(AheadPreparerBytes, AFailureGivesItsPlaceBack)
{
    // A failed item holds nothing: the items after it are still prepared and taken.
    const std::size_t count = 8;
    Watchdog watchdog("a failure");
    AheadPreparer<Weighed> preparer(
        count, 3,
        [&](std::size_t i) {
            if (i == 2)
                throw std::runtime_error("unreadable");
            return Weighed{i, 5000};
        },
        weightOf, 10);
    for (std::size_t i = 0; i < count; ++i) {
        if (i == 2)
            EXPECT_THROW(preparer.take(i), std::runtime_error);
        else
            EXPECT_EQ(preparer.take(i).index, i);
    }
}

TEST(AheadPreparerBytes, GoingAwayEndsWorkersWaitingForBytes)
{
    // One item taken; the workers then wait for bytes (from prepared items, or from a decode under
    // way) that will never be given back: the preparer's end must still end them.
    render::DecodeBudgetForTests budget(std::uint64_t{1} << 30);
    for (const bool decodeHeld : {false, true}) {
        SCOPED_TRACE(decodeHeld ? "a decode under way" : "items prepared");
        Watchdog watchdog("going away while waiting for bytes");
        render::DecodeHold decoding;
        if (decodeHeld)
            decoding = render::admitDecode(100);
        std::atomic<int> prepared{0};
        {
            AheadPreparer<Weighed> preparer(
                40, 4,
                [&](std::size_t i) {
                    ++prepared;
                    return Weighed{i, decodeHeld ? 0u : 5000u};
                },
                weightOf, 10);
            EXPECT_EQ(preparer.take(0).index, 0u);
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_LT(prepared.load(), 40);
    }
}

}  // namespace
}  // namespace kadrello::test
