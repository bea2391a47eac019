/*
 * Runs each job on a thread of its own and keeps the result, or the text of its exception, in a
 * map until it is taken. One mutex guards the map, the worker list and the `done` flags; it is
 * free while a job runs.
 */
#include "window/preview_loads.h"

#include <exception>

namespace kadrello::window {

PreviewLoads::~PreviewLoads()
{
    // Joined without the lock: a worker needs it to store its result, so holding it here would
    // deadlock.
    for (Worker& worker : workers_)
        if (worker.thread.joinable())
            worker.thread.join();
}

void PreviewLoads::start(std::uint64_t generation, Job job)
{
    joinFinished();
    std::lock_guard lock(mutex_);
    // The thread keeps this reference, which stays valid because list nodes do not move when
    // others come or go.
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, generation, job = std::move(job), &worker] {
        PreviewLoadResult result;
        try {
            result.photo = job();
        } catch (const std::exception& e) {
            result.failure = e.what();
        } catch (...) {
            result.failure = "unknown failure";
        }
        result.photo.generation = generation;
        std::lock_guard resultLock(mutex_);
        results_[generation] = std::move(result);
        worker.done = true;
    });
}

std::optional<PreviewLoadResult> PreviewLoads::take(std::uint64_t generation)
{
    std::lock_guard lock(mutex_);
    // With 3, 5 and 6 stored, taking 5 drops 3 and leaves 6.
    results_.erase(results_.begin(), results_.lower_bound(generation));
    const auto found = results_.find(generation);
    if (found == results_.end())
        return std::nullopt;
    PreviewLoadResult result = std::move(found->second);
    results_.erase(found);
    return result;
}

std::size_t PreviewLoads::running()
{
    joinFinished();
    std::lock_guard lock(mutex_);
    return workers_.size();
}

void PreviewLoads::joinFinished()
{
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // Read before the splice, which moves the node into `finished`.
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), workers_, it);
            it = next;
        }
    }
    for (Worker& worker : finished)
        worker.thread.join();  // it has set `done` as its last step under the lock, so this is short
}

}  // namespace kadrello::window
