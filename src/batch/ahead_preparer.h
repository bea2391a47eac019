#pragma once
// Prepares the items of a list on several threads ahead of a consumer that takes them strictly in
// order, so that everything the consumer does (names, numbering, writes) stays exactly as in a
// one-thread run while the slow preparation overlaps. A failure of an item is raised when that item is
// taken.
//
// Two bounds keep the items prepared ahead in memory. At most `window` items beyond the one taken last
// are prepared. With a weight (the bytes an item holds once prepared) and a byte limit, a worker also
// starts an item only while the bytes of the items prepared and not yet taken, plus what the decodes
// under way hold (render::decodeBytesHeld()), stay within the limit. The item the consumer takes next
// is started whatever the bytes, so the consumer never waits for memory that only its own takes would
// give back. With the decode budget as the limit, the pictures kept ready therefore stay at about the
// budget plus one item for each worker (those started while the bytes still allowed, prepared after)
// plus the decodes under way (which the decode budget bounds). What an item holds only while it is
// being prepared (a photograph loaded, searched, then let go) is known only once it is loaded: each
// item being prepared is counted at what the latest decode asked for (render::latestDecodeBytes()), so
// that a folder of very large photographs is prepared on fewer threads at once. Only the start of an
// item waits here, never a worker holding memory, so no wait depends on another.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "render/decode_budget.h"

namespace kadrello::batch {

// Threads for `asked` (the run's setting): that many, or one per core when it is 0.
inline int preparerThreads(int asked)
{
    if (asked > 0)
        return asked;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The bytes `picture` keeps alive: its whole buffer, also when it is a view into a larger one.
inline std::uint64_t pictureBytes(const cv::Mat& picture)
{
    if (!picture.datastart)
        return 0;
    return static_cast<std::uint64_t>(picture.datalimit - picture.datastart);
}

template <typename Item>
class AheadPreparer {
public:
    using Prepare = std::function<Item(std::size_t index)>;
    using Weigh = std::function<std::uint64_t(const Item&)>;

    // threads <= 1: every item is prepared by take() on the caller's thread. Without `weigh`, only the
    // count of items bounds the look-ahead.
    AheadPreparer(std::size_t count, int threads, Prepare prepare, Weigh weigh = {}, std::uint64_t byteLimit = 0)
        : prepare_(std::move(prepare)),
          weigh_(std::move(weigh)),
          byteLimit_(byteLimit),
          results_(count),
          weights_(count, 0),
          window_(2 * static_cast<std::size_t>(threads))
    {
        for (auto& promise : results_)
            futures_.push_back(promise.get_future());
        limit_ = window_;
        if (threads > 1)
            for (int t = 0; t < threads; ++t)
                workers_.emplace_back([this] { work(); });
    }

    ~AheadPreparer()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    AheadPreparer(const AheadPreparer&) = delete;
    AheadPreparer& operator=(const AheadPreparer&) = delete;

    // The item `index`; indices are taken in increasing order.
    Item take(std::size_t index)
    {
        if (workers_.empty())
            return prepare_(index);
        {
            std::lock_guard lock(mutex_);
            limit_ = std::max(limit_, index + 1 + window_);
        }
        wake_.notify_all();
        // Its bytes leave the count however the item ends, a failure included.
        const HandBack handBack{*this, index};
        return futures_[index].get();
    }

private:
    // Decodes elsewhere in the process give their bytes back without telling this preparer: a worker
    // held back by them looks again this often.
    static constexpr std::chrono::milliseconds kDecodeRecheck{20};

    struct HandBack {
        AheadPreparer& preparer;
        std::size_t index;
        ~HandBack() { preparer.handBack(index); }
    };

    void handBack(std::size_t index)
    {
        {
            std::lock_guard lock(mutex_);
            readyBytes_ -= weights_[index];
            weights_[index] = 0;
            head_ = std::max(head_, index + 1);
        }
        wake_.notify_all();
    }

    bool inWindow() const { return next_ < limit_ && next_ < results_.size(); }

    bool bytesAllow() const
    {
        if (!weigh_ || next_ == head_)
            return true;
        // The item about to start and those under way, each at the size of the latest photograph; the
        // decodes under way are part of them, or of photographs read ahead.
        const std::uint64_t perItem = render::latestDecodeBytes();
        // Before the first photograph's size is known, one item at a time: otherwise every worker would
        // start at once on a folder of the largest photographs.
        if (perItem == 0 && preparing_ > 0)
            return false;
        const std::uint64_t underWay = std::max<std::uint64_t>((preparing_ + 1) * perItem, render::decodeBytesHeld() + perItem);
        return readyBytes_ + underWay <= byteLimit_;
    }

    void work()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    if (stop_)
                        return;
                    if (inWindow() && bytesAllow())
                        break;
                    if (inWindow())
                        wake_.wait_for(lock, kDecodeRecheck);
                    else
                        wake_.wait(lock);
                }
                index = next_++;
                ++preparing_;
            }
            prepareOne(index);
            {
                std::lock_guard lock(mutex_);
                --preparing_;
            }
            wake_.notify_all();
        }
    }

    void prepareOne(std::size_t index)
    {
        try {
            Item item = prepare_(index);
            const std::uint64_t weight = weigh_ ? weigh_(item) : 0;
            {
                std::lock_guard lock(mutex_);
                weights_[index] = weight;
                readyBytes_ += weight;
            }
            results_[index].set_value(std::move(item));
        } catch (...) {
            results_[index].set_exception(std::current_exception());
        }
    }

    Prepare prepare_;
    Weigh weigh_;
    std::uint64_t byteLimit_;
    std::vector<std::promise<Item>> results_;
    std::vector<std::future<Item>> futures_;
    std::vector<std::uint64_t> weights_;  // of the items prepared and not yet taken
    std::size_t window_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t next_ = 0;        // the next item a worker starts
    std::size_t head_ = 0;        // the next item the consumer takes
    std::size_t limit_ = 0;
    std::uint64_t readyBytes_ = 0;
    std::size_t preparing_ = 0;  // items started and not yet prepared
    bool stop_ = false;
};

}  // namespace kadrello::batch
