#include "batch/run_branches.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "batch/ahead_preparer.h"
#include "batch/batch_worker.h"
#include "batch/choice_run.h"
#include "batch/choice_selection.h"
#include "batch/plate_naming.h"
#include "batch/plate_search.h"
#include "batch/run_models.h"
#include "core/errors.h"
#include "ml/person_segmenter.h"
#include "ml/portrait_matting.h"
#include "plates/scoring_pair.h"
#include "render/decode_budget.h"

namespace kadrello::batch {
namespace {

// One photograph of the plate branch, searched ahead of its naming. Only the small results are kept,
// so the photographs searched ahead cost no more memory than their crops.
struct SearchedPhoto {
    bool noFace = false;
    plates::PlateRead read;
    cv::Mat selectionCrop;  // with a selection only
};

SearchedPhoto searchPhotograph(const FolderRun& run, const PlateSearchTools& tools, const std::string& jpgFile)
{
    const face::LoadedPhoto photo = run.loadOnly(jpgFile, 1);
    SearchedPhoto searched;
    if (photo.outcome == face::LoadOutcome::NoFace) {
        searched.noFace = true;
        return searched;
    }
    searched.read = searchPlate(photo.noresizeImg.image(), photo.originalImg, tools);
    if (run.selection)
        searched.selectionCrop = run.selectionCropOf(photo, jpgFile);
    return searched;
}

// The run's models, loaded and checked before it touched any folder.
const RunModels& runModelsOf(const FolderRun& run)
{
    if (!run.services.models)
        throw Error("the run's models were not loaded before it started");
    return *run.services.models;
}

ml::TfliteModel& pairModelOf(const FolderRun& run)
{
    const auto& model = runModelsOf(run).pairModel;
    if (!model)
        throw Error("the run has no pair model");
    return *model;
}

DescriptorModels& descriptorsOf(const FolderRun& run)
{
    const auto& descriptors = runModelsOf(run).descriptors;
    if (!descriptors)
        throw Error("the run has no grouping models");
    return *descriptors;
}

ChoiceRunHooks hooksOf(const FolderRun& run)
{
    ChoiceRunHooks hooks;
    hooks.stopPoint = [&run](int point) { run.checkStop(point); };
    hooks.progress = [&run](const std::string& text) { run.channel.setProgress(text); };
    hooks.dirMessage = run.dirMessage;
    return hooks;
}

// Names every photograph of the run after its plate, in the photographs' order.
void namePhotographs(FolderRun& run, const BranchTools& tools, const std::vector<std::string>& qrFiles, WorkList& list)
{
    const RunModels* models = run.services.models.get();
    const std::shared_ptr<const plates::PlateDetectors> detectors =
        models && models->plateDetectors ? models->plateDetectors : tools.plateDetectors();
    // A cancel is seen between the reads of a photograph's search, not only between photographs.
    const PlateSearchTools searchTools{*tools.qrReader, *detectors, tools.uniform, [&run] { run.checkStop(1); }};
    AheadPreparer<SearchedPhoto> searches(qrFiles.size(), preparerThreads(run.snapshot.threads), [&](std::size_t i) {
        return searchPhotograph(run, searchTools, qrFiles[i]);
    }, [](const SearchedPhoto& searched) { return pictureBytes(searched.selectionCrop); }, render::decodeBudgetBytes());
    const std::string total = std::to_string(qrFiles.size());
    for (std::size_t qindex = 0; qindex < qrFiles.size(); ++qindex) {
        const std::string& jpgFile = qrFiles[qindex];
        run.checkStop(1);
        run.setProgress("QR読み取り中 " + std::to_string(qindex + 1) + "/" + total + "枚");
        const SearchedPhoto searched = searches.take(qindex);
        if (searched.noFace) {
            run.noteNoFace(jpgFile);
            continue;
        }
        const std::string workName = enterPlateName(list.doList, list.realPath_taiou, plateName(searched.read, jpgFile),
                                                    jpgFile, run.selection.has_value());
        if (run.selection)
            writeSelectionCrop(searched.selectionCrop, run.aiTmp, workName);
    }
}

// The grouping's loads, made on several threads ahead of the grouping, which asks for them in the
// folder's order, and for the next one or two before their turn when it looks ahead. A photograph asked
// for twice is loaded once; one without a face is recorded when the grouping first asks for it.
class GroupingLoads {
public:
    explicit GroupingLoads(const FolderRun& run)
        : run_(run),
          files_(run.folder.files),
          loads_(files_.size(), preparerThreads(run.snapshot.threads), [this](std::size_t i) { return load(i); },
                 loadedBytes, render::decodeBudgetBytes())
    {
        for (std::size_t i = 0; i < files_.size(); ++i)
            positions_.emplace(files_[i], i);
    }

    std::optional<LoadedForGrouping> operator()(const std::string& file)
    {
        const std::size_t index = positions_.at(file);
        for (; taken_ <= index; ++taken_)
            ready_.emplace(taken_, loads_.take(taken_));
        // The grouping never asks again for a photograph more than its look-ahead behind.
        ready_.erase(ready_.begin(), ready_.lower_bound(index > kReach ? index - kReach : 0));
        const std::optional<LoadedForGrouping>& loaded = ready_.at(index);
        if (!loaded)
            run_.noteNoFace(file);
        return loaded;
    }

private:
    static constexpr std::size_t kReach = 2;

    static std::uint64_t loadedBytes(const std::optional<LoadedForGrouping>& loaded)
    {
        return loaded ? pictureBytes(loaded->faceImage) + pictureBytes(loaded->cropBgr) : 0;
    }

    std::optional<LoadedForGrouping> load(std::size_t index) const
    {
        const std::string& file = files_[index];
        const face::LoadedPhoto photo = run_.loadOnly(file, 3);
        if (photo.outcome == face::LoadOutcome::NoFace)
            return std::nullopt;
        return forGrouping(photo, run_.adjustmentsOf(file), run_.selectionEntry());
    }

    const FolderRun& run_;
    const std::vector<std::string>& files_;
    std::map<std::string, std::size_t> positions_;
    std::map<std::size_t, std::optional<LoadedForGrouping>> ready_;
    std::size_t taken_ = 0;
    AheadPreparer<std::optional<LoadedForGrouping>> loads_;
};

}  // namespace

WorkList plateBranch(FolderRun& run, const BranchTools& tools)
{
    const RunSnapshot& snapshot = run.snapshot;
    run.setProgress("QR読み取り中");
    WorkList list;
    namePhotographs(run, tools, photographsOfRun(run.folder, snapshot.mode, snapshot.kihon, snapshot.page), list);
    if (run.selection)
        chooseBestPhotographs(true, *run.selection, run.aiTmp, pairModelOf(run), list, hooksOf(run),
                              *tools.scoringModels);
    return list;
}

WorkList groupingBranch(FolderRun& run, const BranchTools& tools)
{
    GroupingLoads loads(run);
    const LoadForGrouping load = [&loads](const std::string& file) { return loads(file); };
    WorkList list;
    // The grouping covers the whole folder, also in a run of the photograph on screen.
    groupAndChoose(run.folder.files, load, run.selection.value(), run.aiTmp, descriptorsOf(run), pairModelOf(run),
                   list, hooksOf(run), *tools.scoringModels, tools.memberOrder);
    return list;
}

void connectBranches(RunServices& services, BranchTools tools)
{
    auto shared = std::make_shared<const BranchTools>(std::move(tools));
    services.plateDetectors = shared->plateDetectors;
    services.scoringModels = shared->scoringModels;
    services.plateBranch = [shared](FolderRun& run) { return plateBranch(run, *shared); };
    services.groupingBranch = [shared](FolderRun& run) { return groupingBranch(run, *shared); };
}

RunServices programRunServices(std::shared_ptr<face::FaceFinder> finder, face::LoaderOptions options)
{
    RunServices services;
    services.runEnded = [finder] { finder->dropReadAhead(); };
    services.loadFaceModels = [finder](bool matting) {
        finder->models().createEvery();
        // The face search's background replacement and the head-frame stand-in's crown read it.
        ml::segmenterModel();
        if (matting && ml::mattingModelInstalled()) ml::mattingModel();
    };
    services.loadPhoto = faceFinderLoader(std::move(finder), std::move(options));
    services.modelsFolder = modelsFolder();
    BranchTools tools;
    tools.qrReader = std::make_shared<const plates::ZxingQrReader>();
    tools.plateDetectors = plates::applicationPlateDetectors;
    // The program's scoring models live as long as the program: nothing to release.
    tools.scoringModels = std::shared_ptr<plates::ScoringModels>(&plates::programScoringModels(), [](auto*) {});
    connectBranches(services, std::move(tools));
    return services;
}

}  // namespace kadrello::batch
