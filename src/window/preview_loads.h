#pragma once
// The preview loaders of the trimming screen. Each rebuild that shows a photograph starts one load on a
// worker thread of its own, tagged with the rebuild's screen generation; the user-interface thread polls
// for the result of its generation only. A load finishing after a newer rebuild is dropped unseen, so it
// can never paint the newer screen. Threads are joined: finished ones at the next start, the rest when
// this object goes (at exit).
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "face/photo_loader.h"

namespace kadrello::window {

struct PreviewLoadResult {
    face::LoadedPhoto photo;
    std::optional<std::string> failure;  // the photograph could not be loaded (unreadable, vanished)
};

class PreviewLoads {
public:
    using Job = std::function<face::LoadedPhoto()>;

    PreviewLoads() = default;
    PreviewLoads(const PreviewLoads&) = delete;
    PreviewLoads& operator=(const PreviewLoads&) = delete;
    ~PreviewLoads();

    // Runs `job` on a new thread; its result (or its failure) is kept under `generation`.
    void start(std::uint64_t generation, Job job);
    // The finished result of `generation`, handed out once; results of earlier generations are dropped.
    std::optional<PreviewLoadResult> take(std::uint64_t generation);
    // Loads started and not yet joined (for tests).
    std::size_t running();

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void joinFinished();

    std::mutex mutex_;
    std::map<std::uint64_t, PreviewLoadResult> results_;
    std::list<Worker> workers_;
};

}  // namespace kadrello::window
