#pragma once
// A studio's model file is run once in a child process before the program uses it. Reading a file can
// check its structure, but not what OpenCV's engine or dlib will do with it: a pooling kernel of 65536,
// a tensor of negative size or ten million empty cascades pass every read-time check and then crash
// the program or hold a run for hours. The child loads the bytes exactly as the program does and runs
// the model once on an input of the kind a run gives it, under hard limits it cannot lift; a child
// that crashes, is killed or overruns refuses the file. The shipped models are known by their
// checksums and are never tried.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
inline constexpr int loadFailed = 10;   // reply "load-error <message>"
inline constexpr int outOfMemory = 11;
inline constexpr int runFailed = 12;    // reply "run-error <message>"
inline constexpr int usage = 13;
}  // namespace trial_exit

// The child's hard limits and the bound on one inference, detection or prediction.
struct TrialLimits {
    std::uint64_t memoryBytes;  // address space and resident memory
    double cpuSeconds;
    double wallSeconds;
    double runSeconds;  // one inference, detection or prediction
};
TrialLimits programTrialLimits(TrialRole role);

struct TrialResult {
    enum class Verdict {
        accepted,    // ran once within every limit
        loadFailed,  // the loader refused it cleanly within the limits: the program's own load says why
        refused,     // crashed, was killed or overran: `happened` says which
    };
    Verdict verdict = Verdict::refused;
    std::string happened;   // with `refused`, in the Japanese words of the refusal box
    std::string loadError;  // with `loadFailed`, the child's message
    double seconds = 0;     // the child's whole life
    double runSeconds = 0;  // its one inference, detection or prediction
    std::uint64_t peakBytes = 0;  // its peak resident memory
    bool abandoned = false;       // given up before its end (the program is closing): no verdict on the file
};

// Runs the trial program `program` on `bytes` in `role`; `fileName` stands for the file in the child's
// messages. Never throws for anything the child does; a child that cannot be started is a refusal too
// (the file would reach the run unchecked).
// A child still running once `abandon` (when given) is set is killed, and the trial is `abandoned`.
TrialResult runTrial(const std::filesystem::path& program, std::string_view bytes, TrialRole role,
                     const TrialLimits& limits, const std::string& fileName = "model",
                     const std::atomic<bool>* abandon = nullptr);

// The trial program beside the running executable, or else the one of this build tree.
std::filesystem::path trialProgram();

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
// the run-start check can name the file and what happened.
class TrialRefusal {
public:
    TrialRefusal(std::string file, std::string happened) : file_(std::move(file)), happened_(std::move(happened)) {}
    virtual ~TrialRefusal() = default;
    const std::string& refusedFile() const { return file_; }
    const std::string& happened() const { return happened_; }

private:
    std::string file_;
    std::string happened_;
};

// The error of a loader whose own type is `LoadError`, for a file that failed its trial.
template <typename LoadError>
class RefusedInTrial final : public LoadError, public TrialRefusal {
public:
    RefusedInTrial(const std::string& file, const std::string& happened)
        : LoadError(file + ": " + happened), TrialRefusal(file, happened) {}
};

// The gate of every first load of a model file: `bytes` (the file's content, read once by the loader,
// which builds its model from these same bytes) are tried in `role` unless they are a shipped model
// or were tried before with the same content and role while the program runs. Throws
// RefusedInTrial<ModelError> naming `fileName` when the trial refuses them; returns otherwise (also
// when the child's load failed cleanly: the caller's own load then fails with its usual message).
// A trial abandoned through `abandon` returns without a verdict and is not remembered.
void passTrial(std::string_view bytes, TrialRole role, const std::string& fileName,
               const std::atomic<bool>* abandon = nullptr);

// How many trials passTrial has run in this process.
std::size_t trialsRun();

}  // namespace kadrello::ml
