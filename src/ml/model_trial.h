#pragma once
// A studio's model file is run once in a child process before the program uses it. Reading a file can
// check its structure, but not what OpenCV's engine or dlib will do with it: a pooling kernel of 65536,
// a tensor of negative size or ten million empty cascades pass every read-time check and then crash
// the program or hold a run for hours. The child loads the bytes exactly as the program does and runs
// the model once on an input of the kind a run gives it, under hard limits it cannot lift. Only a child
// that ran within every limit lets the program use the file; one that crashes, is killed, overruns or
// whose load fails refuses it, and the program never builds a refused file itself. The shipped models
// are known by their checksums and are never tried.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ml/model_error.h"

namespace kadrello::ml {

// How a file is used, and so how its trial runs it.
enum class TrialRole {
    tflite,            // a .tflite model, on zeros of its declared input shapes
    landmarkerBundle,  // a face_landmarker.task: its landmark model, as a .tflite
    shapePredictor,    // a dlib shape predictor, on one face box
    detector,          // a dlib detector file with its trainer trailer, on an image of the run's working size
    faceNetwork,       // the dlib face-recognition network, on one 150 × 150 chip
};

// The role of a model file from its name, as the program uses the file of that name.
std::optional<TrialRole> roleForFileName(const std::string& fileName);
// The role of a name as `roleName` gives it.
std::optional<TrialRole> roleNamed(const std::string& name);
std::string roleName(TrialRole role);

// The trial program's exit statuses besides 0 (its reply then says "ok <seconds of the one run>").
namespace trial_exit {
inline constexpr int loadFailed = 10;   // reply "load-error <kind> <message>", the kind a word of faultWord
inline constexpr int outOfMemory = 11;  // reply "out-of-memory <message>", or none
inline constexpr int runFailed = 12;    // reply "run-error <message>", or "run-error <message>\t<reason>"
                                        // with the refusal box's words for an answer that cannot be used
inline constexpr int usage = 13;
}  // namespace trial_exit

// The child's hard limits and the bound on one inference, detection or prediction.
struct TrialLimits {
    std::uint64_t memoryBytes;  // address space, and resident memory unless `residentBytes` says otherwise
    double cpuSeconds;
    double wallSeconds;
    double runSeconds;  // one inference, detection or prediction
    // The parent's watch of the child's resident memory, when it differs from `memoryBytes` (0). A
    // checked build's child has no address-space limit (see becomeTrial): the watch is its only one.
    std::uint64_t residentBytes = 0;
};
// The limits of the program's trials in `role`, before the budget of side-by-side trials cuts them
// (see tryAsTheProgramDoes).
TrialLimits programTrialLimits(TrialRole role);

struct TrialResult {
    enum class Verdict {
        accepted,    // ran once within every limit: the only verdict that lets the program use the file
        loadFailed,  // the child's load refused it within the limits: `detail` holds the child's reason
        refused,     // crashed, was killed, overran or failed to run: `happened` says which
    };
    Verdict verdict = Verdict::refused;
    ModelFault fault = ModelFault::crashed;  // with every verdict but `accepted`
    std::string happened;  // with every verdict but `accepted`, in the Japanese words of the refusal box
    std::string detail;    // with every verdict but `accepted`, in English for the log
    double seconds = 0;     // the child's whole life
    double runSeconds = 0;  // its one inference, detection or prediction
    std::uint64_t peakBytes = 0;  // its peak resident memory
    std::uint64_t memoryLimitBytes = 0;  // the limit it ran under
    bool abandoned = false;       // given up before its end (the program is closing): no verdict on the file
};

// Why a trial refuses a file: the kind, the words of the refusal box and the detail for the log.
struct TrialRefusalReason {
    ModelFault fault = ModelFault::crashed;
    std::string happened;
    std::string detail;
};

// The one decision on a trial's result, the program's and the command-line check's alike: nothing
// when the program may use the file, which only `accepted` allows, else why it is refused. A child's
// load that failed cleanly refuses the file too: the program would otherwise build the file itself,
// with no limit, and what failed in the child for its memory limit may well succeed there, taking
// gigabytes.
std::optional<TrialRefusalReason> refusalOf(const TrialResult& result);

// Runs the trial program `program` on `bytes` in `role`; `fileName` stands for the file in the child's
// messages. Never throws for anything the child does; a child that cannot be started is a refusal too
// (the file would reach the run unchecked).
// A child still running once `abandon` (when given) is set is killed, and the trial is `abandoned`.
TrialResult runTrial(const std::filesystem::path& program, std::string_view bytes, TrialRole role,
                     const TrialLimits& limits, const std::string& fileName = "model",
                     const std::atomic<bool>* abandon = nullptr);

// The trial program beside the running executable, or else the one of this build tree.
std::filesystem::path trialProgram();

// A trial as the program runs one: with trialProgram() and programTrialLimits(role), its memory limit
// cut to the process's budget of side-by-side trials (see model_trial_budget.h), once that budget holds
// it. Abandoned while it waits for the budget, it is `abandoned` without having started.
TrialResult tryAsTheProgramDoes(std::string_view bytes, TrialRole role, const std::string& fileName,
                                const std::atomic<bool>* abandon = nullptr);

// While it lives, `program` stands in for the trial program: tests make a trial crash or overrun on
// purpose without a model file that does so (the read-time checks refuse every one known).
class TrialProgramStandIn {
public:
    explicit TrialProgramStandIn(const std::filesystem::path& program);
    ~TrialProgramStandIn();
    TrialProgramStandIn(const TrialProgramStandIn&) = delete;
    TrialProgramStandIn& operator=(const TrialProgramStandIn&) = delete;
};

// True when `bytes` are one of the model files shipped with the program.
bool isShippedModel(std::string_view bytes);

// Carried, beside the loader's own error type, by the error of a file that failed its trial, so that
// the run-start check can name the file and say what happened.
class TrialRefusal {
public:
    TrialRefusal(std::string file, TrialRefusalReason reason) : file_(std::move(file)), reason_(std::move(reason)) {}
    virtual ~TrialRefusal() = default;
    const std::string& refusedFile() const { return file_; }
    const TrialRefusalReason& reason() const { return reason_; }
    const std::string& happened() const { return reason_.happened; }
    const std::string& detail() const { return reason_.detail; }
    ModelFault fault() const { return reason_.fault; }

private:
    std::string file_;
    TrialRefusalReason reason_;
};

// The error of a loader whose own type is `LoadError`, for a file that failed its trial; its message,
// for the log, holds the English detail.
template <typename LoadError>
class RefusedInTrial final : public LoadError, public TrialRefusal {
public:
    RefusedInTrial(const std::string& file, const TrialRefusalReason& reason)
        requires std::is_base_of_v<ModelError, LoadError>
        : LoadError(file + ": " + reason.detail, reason.fault), TrialRefusal(file, reason) {}
    RefusedInTrial(const std::string& file, const TrialRefusalReason& reason)
        requires(!std::is_base_of_v<ModelError, LoadError>)
        : LoadError(file + ": " + reason.detail), TrialRefusal(file, reason) {}
    // The same kind as ModelError's, where the loader's type has one.
    using TrialRefusal::fault;
};

// The gate of every first load of a model file: `bytes` (the file's content, read once by the loader,
// which builds its model from these same bytes) are tried in `role` (see tryAsTheProgramDoes) unless
// they are a shipped model or were tried before with the same content and role while the program
// runs. Throws RefusedInTrial<ModelError> naming `fileName` for every verdict but `accepted` (see
// refusalOf): a refused file is never built in the program. A trial abandoned through `abandon`
// returns without a verdict and is not remembered.
void passTrial(std::string_view bytes, TrialRole role, const std::string& fileName,
               const std::atomic<bool>* abandon = nullptr);

// How many trials passTrial has run in this process.
std::size_t trialsRun();

}  // namespace kadrello::ml
