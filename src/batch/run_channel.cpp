/*
 * Run-side calls change one shared state under the mutex, and the poller takes whole copies of it,
 * so it can read a copy at leisure without holding up the run.
 */
#include "batch/run_channel.h"

#include <algorithm>
#include <utility>

namespace kadrello::batch {

RunChannel::RunChannel(std::string firstProgress)
{
    // No lock here: no other thread can reach the object before its constructor returns.
    state_.progress = std::move(firstProgress);
}

RunState RunChannel::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void RunChannel::setProgress(std::string text)
{
    std::lock_guard lock(mutex_);
    state_.progress = std::move(text);
}

void RunChannel::start(int endmode, std::vector<std::string> cutedDir)
{
    std::lock_guard lock(mutex_);
    state_.endmode = endmode;
    state_.cutedDir = std::move(cutedDir);
}

void RunChannel::noteOutputFolder(const std::string& label, const std::string& root, const std::string& name)
{
    std::lock_guard lock(mutex_);
    state_.savedDir[label] = name;
    state_.outputRoot[label] = root;
}

void RunChannel::noteNoFace(const std::string& label, const std::string& file)
{
    std::lock_guard lock(mutex_);
    // The first faceless photograph creates the folder's list; names met as a, b, a leave a, b.
    std::vector<std::string>& files = state_.nofaceFiles[label];
    if (std::find(files.begin(), files.end(), file) == files.end())
        files.push_back(file);
}

void RunChannel::finish(std::optional<RunFailure> failure, int stoppedAt)
{
    std::lock_guard lock(mutex_);
    state_.failure = std::move(failure);
    state_.stoppedAt = stoppedAt;
    state_.ended = true;
    // Cleared under the same lock, so the end never appears beside leftover progress text.
    state_.progress.clear();
}

}  // namespace kadrello::batch
