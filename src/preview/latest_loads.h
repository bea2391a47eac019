#pragma once
// Loads of the preview that run off the user-interface thread. Each load is tagged with the generation
// of the screen that asked for it; the user-interface thread asks for the result of its own
// generation only, so a load that a newer rebuild superseded never reaches the screen. Every thread
// is joined: finished ones when the next load starts, the rest when this object goes. Going, it first
// stops the loads under way through their stop check (core/stop_check.h): a closing window must not
// wait for a photograph that decodes for many seconds.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/stop_check.h"

namespace kadrello::preview {

template <typename Result>
struct LoadOutcome {
    std::optional<Result> value;
    std::string failure;  // what ended the load when there is no value (an unreadable photograph…)
    std::exception_ptr error;  // the same error, for a caller that tells its kinds apart; may be null
};

template <typename Result>
class LatestLoads {
public:
    using Job = std::function<Result()>;

    LatestLoads() = default;
    LatestLoads(const LatestLoads&) = delete;
    LatestLoads& operator=(const LatestLoads&) = delete;
    ~LatestLoads()
    {
        closing_ = true;
        for (Worker& worker : workers_)
            worker.thread.join();
    }

    // Runs `job` on a thread of its own; its result, or its failure, is kept under `generation`.
    void start(std::uint64_t generation, Job job)
    {
        joinFinished();
        std::lock_guard lock(mutex_);
        Worker& worker = workers_.emplace_back();
        worker.thread = std::thread([this, generation, job = std::move(job), done = &worker.done] {
            LoadOutcome<Result> outcome;
            const StopCheckScope stopWhenClosing([this] {
                if (closing_)
                    throw Closing{};
            });
            try {
                outcome.value = job();
            } catch (const std::exception& error) {
                outcome.failure = error.what();
                outcome.error = std::current_exception();
            } catch (const Closing&) {
                outcome.failure = "closing";
            } catch (...) {
                outcome.failure = "unknown error";
            }
            std::lock_guard lock(mutex_);
            results_[generation] = std::move(outcome);
            *done = true;
        });
    }

    // The finished load of `generation`, handed out once. Results of older generations are dropped.
    std::optional<LoadOutcome<Result>> take(std::uint64_t generation)
    {
        std::lock_guard lock(mutex_);
        results_.erase(results_.begin(), results_.lower_bound(generation));
        const auto found = results_.find(generation);
        if (found == results_.end())
            return std::nullopt;
        LoadOutcome<Result> outcome = std::move(found->second);
        results_.erase(found);
        return outcome;
    }

    // Threads started and not yet joined.
    std::size_t threads()
    {
        std::lock_guard lock(mutex_);
        return workers_.size();
    }

private:
    struct Closing {};
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    void joinFinished()
    {
        std::list<Worker> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                auto next = std::next(it);
                if (it->done)
                    finished.splice(finished.end(), workers_, it);
                it = next;
            }
        }
        for (Worker& worker : finished)
            worker.thread.join();
    }

    std::mutex mutex_;
    std::map<std::uint64_t, LoadOutcome<Result>> results_;
    std::list<Worker> workers_;
    std::atomic<bool> closing_{false};
};

}  // namespace kadrello::preview
