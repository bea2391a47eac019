#pragma once
// The model files a run will use, loaded and checked against the tensors and shapes the program feeds
// them before the run touches any folder, and kept for the whole run. A file that is present but cannot
// serve refuses the run with one message that names it and says why.
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "ml/model_error.h"

namespace kadrello::ml {
class TfliteModel;
}
namespace kadrello::plates {
struct PlateDetectors;
class ScoringModels;
}  // namespace kadrello::plates

namespace kadrello::batch {

class DescriptorModels;

// Why a run cannot start, in the Japanese words the window shows; with the kind of fault when a model
// file is at fault.
class RunModelRefusal : public Error {
public:
    explicit RunModelRefusal(const std::string& message, std::optional<ml::ModelFault> fault = std::nullopt)
        : Error(message), fault_(fault) {}
    std::optional<ml::ModelFault> fault() const { return fault_; }

private:
    std::optional<ml::ModelFault> fault_;
};

struct RunModels {
    std::shared_ptr<ml::TfliteModel> pairModel;                    // with a selection
    std::shared_ptr<DescriptorModels> descriptors;                 // with a selection, without plates
    std::shared_ptr<const plates::PlateDetectors> plateDetectors;  // when the run reads plates
};

// What the check needs to reach the models the branches share from run to run.
struct RunModelSources {
    std::filesystem::path modelsFolder;
    std::function<std::shared_ptr<const plates::PlateDetectors>()> plateDetectors;
    plates::ScoringModels* scoringModels = nullptr;
    // Loads the face finding's models (see RunServices::loadFaceModels); may be empty.
    std::function<void(bool matting)> faceModels;
    bool matting = false;  // the run replaces backgrounds or cuts selection crops: the matting model serves
};

// The tensors a selection model must take and give: its inputs in order, and a first output of
// 1 × n with n of at least `minimumOutputs`.
struct ModelContract {
    std::vector<std::vector<int>> inputs;
    int minimumOutputs = 2;
};
ModelContract pairModelContract();
ModelContract eyeModelContract();

// Nothing when `model` keeps `contract`, else the reason in Japanese.
std::optional<std::string> contractBreach(const ml::TfliteModel& model, const ModelContract& contract);

// The refusal text for `file` with `reason`.
std::string unusableModelMessage(const std::string& file, const std::string& reason);

// A model file that failed where the program used it, in the refusal box's words.
struct ModelFailure {
    std::string file;
    std::string reason;
    ml::ModelFault fault = ml::ModelFault::damaged;
};

// The model file that `error` is about (a loader's error, a trial's refusal, a contract or an answer
// refused at use), its English detail written to the log; nothing for any other error.
std::optional<ModelFailure> modelFailureOf(const std::exception& error);
// The same for an error carried across threads; nothing for a null one.
std::optional<ModelFailure> modelFailureOf(const std::exception_ptr& error);

// The box of a run that `failure` ended after `photographsCut` photographs had their sheets written.
std::string stoppedRunModelMessage(const ModelFailure& failure, int photographsCut);

// Loads every model file that a run with the selection `aiSelectText` uses, with or without reading
// plates (the missing-file check comes first), the face finding's first, and checks each; throws
// RunModelRefusal. The face finding's models stay in its own store, the landmarker and the eye model
// in the shared scoring models, the others in the result.
std::shared_ptr<const RunModels> loadRunModels(const std::string& aiSelectText, bool withPlates,
                                               const RunModelSources& sources);

// Tries, one after another on a thread of its own, every model file of `modelsFolder` that the program
// may load, so that their verdicts are known before the operator starts a run: the run-start check
// then waits only for a file added or changed since. Going, it kills a trial under way and waits for
// its thread.
class ModelTrialsAhead {
public:
    explicit ModelTrialsAhead(const std::filesystem::path& modelsFolder);
    ~ModelTrialsAhead();
    ModelTrialsAhead(const ModelTrialsAhead&) = delete;
    ModelTrialsAhead& operator=(const ModelTrialsAhead&) = delete;
    // Whether every file has had its trial.
    bool finished() const { return finished_; }

private:
    std::atomic<bool> abandon_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace kadrello::batch
