#pragma once
// Prepares the items of a list on several threads ahead of a consumer that takes them strictly in
// order, so that everything the consumer does (names, numbering, writes) stays exactly as in a
// one-thread run while the slow preparation overlaps. At most `window` items beyond the one taken last
// are prepared, which bounds the memory. A failure of an item is raised when that item is taken.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kadrello::batch {

template <typename Item>
class AheadPreparer {
public:
    using Prepare = std::function<Item(std::size_t index)>;

    // threads <= 1: every item is prepared by take() on the caller's thread.
    AheadPreparer(std::size_t count, int threads, Prepare prepare)
        : prepare_(std::move(prepare)), results_(count), window_(2 * static_cast<std::size_t>(threads))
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
        return futures_[index].get();
    }

private:
    void work()
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || (next_ < limit_ && next_ < results_.size()); });
                if (stop_)
                    return;
                index = next_++;
            }
            try {
                results_[index].set_value(prepare_(index));
            } catch (...) {
                results_[index].set_exception(std::current_exception());
            }
        }
    }

    Prepare prepare_;
    std::vector<std::promise<Item>> results_;
    std::vector<std::future<Item>> futures_;
    std::size_t window_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t next_ = 0;
    std::size_t limit_ = 0;
    bool stop_ = false;
};

}  // namespace kadrello::batch
