#pragma once
// What crosses between a running batch run and the user-interface thread: the cancel request one way;
// the progress text, the end, the failure record and the run's results the other. One mutex guards
// everything but the cancel flag, and the run publishes its failure and its end in one step, so a
// poller that sees the end also sees why.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kadrello::batch {

inline constexpr const char* kRefusalKind = "refusal";

struct RunFailure {
    // "mkdir false", "Unknown Error", or kRefusalKind: the operator's choice cannot be carried out,
    // which the message says whole; it is no fault to report.
    std::string kind;
    std::string traceback;  // the error and where it arose, for the report
    std::string message;    // the error's text, for the message box
};

// A copy of the channel's state for the poller.
struct RunState {
    bool ended = false;
    std::string progress;                 // the progress text while running
    std::optional<RunFailure> failure;
    int stoppedAt = 0;                    // the stop point (1 .. 6) at which a cancel ended the run
    int endmode = 0;
    std::vector<std::string> cutedDir;    // the folders the run covers, in order
    std::map<std::string, std::string> savedDir;  // folder label → its output folder's name in this run
    std::map<std::string, std::string> outputRoot;  // folder label → the folder its output folder lies in
    // Folder label → photographs without a face, each once, in the order they were met.
    std::map<std::string, std::vector<std::string>> nofaceFiles;
};

class RunChannel {
public:
    explicit RunChannel(std::string firstProgress = "切り抜きを開始しました");

    // User-interface side.
    void requestCancel() { cancel_.store(true); }
    RunState state() const;

    // Run side.
    bool cancelRequested() const { return cancel_.load(); }
    void setProgress(std::string text);
    void start(int endmode, std::vector<std::string> cutedDir);
    void noteOutputFolder(const std::string& label, const std::string& root, const std::string& name);
    void noteNoFace(const std::string& label, const std::string& file);
    void finish(std::optional<RunFailure> failure, int stoppedAt);

private:
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    RunState state_;
};

}  // namespace kadrello::batch
