#include "batch/run_models.h"

#include "batch/choice_models.h"
#include "batch/grouping_descriptor.h"
#include "face/dlib_models.h"
#include "face/face_models.h"
#include "face/mesh_landmarks.h"
#include "core/file_io.h"
#include "ml/model_contracts.h"
#include "ml/model_error.h"
#include "ml/model_trial.h"
#include "ml/person_segmenter.h"
#include "ml/portrait_matting.h"
#include "ml/tensor_shape.h"
#include "ml/tflite_model.h"
#include "plates/plate_finder.h"
#include "plates/scoring_landmarker.h"
#include "plates/scoring_pair.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace kadrello::batch {
namespace {

constexpr int kPairSide = 512;
constexpr int kEyeSide = 256;

std::string shapesText(const std::vector<std::vector<int>>& shapes) {
    std::string text;
    for (size_t i = 0; i < shapes.size(); ++i) text += (i ? "、" : "") + ml::shapeWords(shapes[i]);
    return text;
}

// The one of `files` that a load error names (the loaders name the path), or all of them.
std::string fileNamedIn(const std::string& error, const std::vector<std::string>& files) {
    std::string all;
    for (const auto& file : files) {
        if (error.find("/" + file) != std::string::npos || error.rfind(file, 0) == 0) return file;
        all += (all.empty() ? "" : "、") + file;
    }
    return all;
}

// The refusal of `file` for a fault of `fault`, said in Japanese by `reason`; the log gets the
// reader's or the trial's English `detail`, which the box leaves out.
void logRefusal(const std::string& file, ml::ModelFault fault, const std::string& detail) {
    std::printf("model file refused: %s: %s: %s\n", file.c_str(), ml::faultWord(fault).c_str(), detail.c_str());
    std::fflush(stdout);
}

RunModelRefusal refusalOf(const std::string& file, ml::ModelFault fault, const std::string& reason,
                          const std::string& detail) {
    logRefusal(file, fault, detail);
    return RunModelRefusal(unusableModelMessage(file, reason), fault);
}

// Every model file of the face finding, for the names of its loaders' errors.
const std::vector<std::string>& faceModelFiles() {
    static const std::vector<std::string> files{face::kFramePredictorFile, face::kEyeDetectorFile,
                                                face::kMouthDetectorFile,  face::kNoseDetectorFile,
                                                face::kFaceMeshModel,      ml::kSelfieSegmenterModel,
                                                ml::kMattingModel};
    return files;
}

// The failure of the one of `files` that `error` is about, when it is a model file's: a contract or an
// answer refused, a trial's refusal, or a loader's error. Its English detail goes to the log.
std::optional<ModelFailure> failureOf(const std::exception& error, const std::vector<std::string>& files) {
    std::optional<ModelFailure> failure;
    std::string detail = error.what();
    if (const auto* refused = dynamic_cast<const ml::ModelRefusal*>(&error)) {
        failure = ModelFailure{refused->file(), refused->reason(), refused->fault()};
    } else if (const auto* trial = dynamic_cast<const ml::TrialRefusal*>(&error)) {
        failure = ModelFailure{trial->refusedFile(), trial->happened(), trial->fault()};
        detail = trial->detail();
    } else if (const auto* model = dynamic_cast<const ml::ModelError*>(&error)) {
        failure = ModelFailure{fileNamedIn(detail, files), ml::faultReason(model->fault()), model->fault()};
    } else if (dynamic_cast<const face::ModelLoadError*>(&error)) {
        const ml::ModelFault damaged = ml::ModelFault::damaged;
        failure = ModelFailure{fileNamedIn(detail, files), ml::faultReason(damaged), damaged};
    }
    if (failure) logRefusal(failure->file, failure->fault, detail);
    return failure;
}

// Loads with `load`; a failure of one of `files` becomes the refusal naming it.
template <typename Load>
auto loadOrRefuse(const std::vector<std::string>& files, Load load) {
    try {
        return load();
    } catch (const std::exception& error) {
        if (const auto failure = failureOf(error, files))
            throw RunModelRefusal(unusableModelMessage(failure->file, failure->reason), failure->fault);
        throw;
    }
}

std::shared_ptr<ml::TfliteModel> checkedTflite(const std::string& file, const ModelContract& contract,
                                               const std::function<std::shared_ptr<ml::TfliteModel>()>& load) {
    auto model = loadOrRefuse({file}, load);
    if (const auto breach = contractBreach(*model, contract))
        throw refusalOf(file, ml::ModelFault::damaged, *breach, "its tensors are not the ones the program feeds it");
    return model;
}

// The largest file a loader reads; a landmarker bundle may be twice the size of the others.
constexpr std::uint64_t kMaxTriedBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t kMaxTriedBundleBytes = std::uint64_t(512) << 20;

struct FileToTry {
    std::filesystem::path file;
    ml::TrialRole role;
};

// The files of the models folder that the loads below will try, in the roles they load them in.
std::vector<FileToTry> filesToTry(const std::optional<SelectionMode>& mode, bool withPlates, bool matting,
                                  const std::filesystem::path& folder) {
    std::vector<FileToTry> files{{folder / face::kFramePredictorFile, ml::TrialRole::shapePredictor},
                                 {folder / face::kFaceMeshModel, ml::TrialRole::tflite},
                                 {folder / ml::kSelfieSegmenterModel, ml::TrialRole::tflite}};
    for (const char* detector : {face::kEyeDetectorFile, face::kMouthDetectorFile, face::kNoseDetectorFile})
        files.push_back({folder / detector, ml::TrialRole::detector});
    if (matting) files.push_back({folder / ml::kMattingModel, ml::TrialRole::tflite});
    if (withPlates)
        for (const char* detector : {plates::kPlateDetectorFile, plates::kPaperDetectorFile, plates::kPaperA5DetectorFile})
            files.push_back({folder / detector, ml::TrialRole::detector});
    if (mode) {
        files.push_back({folder / pairModelFile(mode->shoumeiAlbumMode), ml::TrialRole::tflite});
        files.push_back({folder / plates::kEyeModelFile, ml::TrialRole::tflite});
        files.push_back({folder / plates::kFaceLandmarkerFile, ml::TrialRole::landmarkerBundle});
        if (!withPlates) {
            files.push_back({folder / kFaceRecognitionFile, ml::TrialRole::faceNetwork});
            files.push_back({folder / kFivePointFile, ml::TrialRole::shapePredictor});
        }
    }
    return files;
}

// The trial of `file` in `role`, its verdict remembered for the loads (see ml::passTrial). What the
// trial refuses, or a file that cannot be read, is said by the load that follows, not here.
void tryFile(const std::filesystem::path& file, ml::TrialRole role, const std::atomic<bool>* abandon = nullptr) {
    try {
        const auto limit = role == ml::TrialRole::landmarkerBundle ? kMaxTriedBundleBytes : kMaxTriedBytes;
        ml::passTrial(files::readRegularFile(file, limit), role, file.filename().string(), abandon);
    } catch (const std::exception&) {
    }
}

// Tries every file at once, each in a child of its own, while the loads below go on: a load whose file
// is still being tried waits for that trial (see ml::passTrial), so that the check takes about as long
// as its slowest trial. Children whose memory limits together exceed the process's budget of trials
// (see ml/model_trial_budget.h) wait for one another there. Nothing is reported here: each load reads its file once and meets the trial of
// those bytes remembered (or, when the file changed meanwhile, tries them), in the order of the check.
class TrialsTogether {
public:
    explicit TrialsTogether(const std::vector<FileToTry>& files) {
        for (const auto& [file, role] : files) {
            std::error_code missing;
            if (!std::filesystem::exists(file, missing)) continue;
            trials_.emplace_back([file = file, role = role] {
                tryFile(file, role);
            });
        }
    }
    ~TrialsTogether() {
        for (auto& trial : trials_) trial.join();
    }
    TrialsTogether(const TrialsTogether&) = delete;
    TrialsTogether& operator=(const TrialsTogether&) = delete;

private:
    std::vector<std::thread> trials_;
};

}  // namespace

ModelContract pairModelContract() { return {{{1, kPairSide, kPairSide, 1}, {1, 2 * plates::kLandmarkValues}}, 2}; }

ModelContract eyeModelContract() { return {{{1, kEyeSide, kEyeSide, 1}, {1, plates::kLandmarkValues}}, 2}; }

std::optional<std::string> contractBreach(const ml::TfliteModel& model, const ModelContract& contract) {
    std::vector<std::vector<int>> inputs;
    for (const auto& d : model.get_input_details()) inputs.push_back(d.shape);
    if (inputs != contract.inputs)
        return "入力が " + shapesText(contract.inputs) + " ではなく " + shapesText(inputs) + " です";
    const auto outputs = model.get_output_details();
    const std::vector<int> first = outputs.empty() ? std::vector<int>{} : outputs[0].shape;
    if (first.size() != 2 || first[0] != 1 || first[1] < contract.minimumOutputs)
        return "最初の出力が 1×n（n は " + std::to_string(contract.minimumOutputs) + " 以上）ではなく " +
               (outputs.empty() ? std::string("ありません") : ml::shapeWords(first) + " です");
    return std::nullopt;
}

namespace {

// The refusal box's words, with `between` after the reason.
std::string modelBoxText(const std::string& file, const std::string& reason, const std::string& between) {
    return "モデルファイル「" + file + "」は使えません（" + reason + "）。" + between +
           "modelsフォルダのファイルを確かめてから実行してください。";
}

}  // namespace

std::string unusableModelMessage(const std::string& file, const std::string& reason) {
    return modelBoxText(file, reason, "");
}

std::optional<ModelFailure> modelFailureOf(const std::exception& error) {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> all = faceModelFiles();
        for (const char* file : {plates::kPlateDetectorFile, plates::kPaperDetectorFile, plates::kPaperA5DetectorFile,
                                 kIdentityModelFile, kSmileModelFile, plates::kEyeModelFile, plates::kFaceLandmarkerFile,
                                 kFaceRecognitionFile, kFivePointFile})
            all.push_back(file);
        return all;
    }();
    return failureOf(error, files);
}

std::optional<ModelFailure> modelFailureOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return modelFailureOf(e);
    } catch (...) {
    }
    return std::nullopt;
}

std::string stoppedRunModelMessage(const ModelFailure& failure, int photographsCut) {
    return modelBoxText(failure.file, failure.reason,
                        "ここで切り抜きを中止しました（それまでに" + std::to_string(photographsCut) + "枚を切り抜きました）。");
}

std::shared_ptr<const RunModels> loadRunModels(const std::string& aiSelectText, bool withPlates,
                                               const RunModelSources& sources) {
    if (const auto missing = missingSelectionModelsMessage(aiSelectText, withPlates, sources.modelsFolder))
        throw RunModelRefusal(*missing);
    const auto mode = decodeSelection(aiSelectText);
    const TrialsTogether trials(filesToTry(mode, withPlates, sources.matting, sources.modelsFolder));
    if (sources.faceModels) loadOrRefuse(faceModelFiles(), [&] { return sources.faceModels(sources.matting); });
    auto models = std::make_shared<RunModels>();
    if (withPlates && sources.plateDetectors)
        models->plateDetectors = loadOrRefuse(
            {plates::kPlateDetectorFile, plates::kPaperDetectorFile, plates::kPaperA5DetectorFile}, sources.plateDetectors);
    if (!mode) return models;
    const std::string pairFile = pairModelFile(mode->shoumeiAlbumMode);
    models->pairModel = checkedTflite(pairFile, pairModelContract(), [&] {
        std::shared_ptr<ml::TfliteModel> model = ml::TfliteModel::fromFile(sources.modelsFolder / pairFile);
        model->allocate_tensors();
        return model;
    });
    if (sources.scoringModels)
        loadOrRefuse({plates::kFaceLandmarkerFile, face::kFaceMeshModel}, [&] { return &sources.scoringModels->landmarker(); });
    if (sources.scoringModels)
        checkedTflite(plates::kEyeModelFile, eyeModelContract(), [&] {
            // The shared scoring models keep it; the check only borrows it.
            return std::shared_ptr<ml::TfliteModel>(&sources.scoringModels->eyeModel(), [](auto*) {});
        });
    if (!withPlates)
        models->descriptors = loadOrRefuse({kFaceRecognitionFile, kFivePointFile}, [&] {
            return std::shared_ptr<DescriptorModels>(DescriptorModels::load(sources.modelsFolder));
        });
    return models;
}

ModelTrialsAhead::ModelTrialsAhead(const std::filesystem::path& modelsFolder)
    : thread_([this, modelsFolder] {
          std::error_code error;
          for (const auto& entry : std::filesystem::directory_iterator(modelsFolder, error)) {
              if (abandon_) return;
              const auto role = ml::roleForFileName(entry.path().filename().string());
              if (role) tryFile(entry.path(), *role, &abandon_);
          }
          finished_ = !abandon_;
      }) {}

ModelTrialsAhead::~ModelTrialsAhead() {
    abandon_ = true;
    thread_.join();
}

}  // namespace kadrello::batch
