/*
 * Chains the steps of the selection without plates: load and describe each photograph, group by
 * person, write the crops, choose the best. The steps hand over through `list` and the files in
 * `aiTmp`, so their order is fixed, and an exception from a stop point skips the steps after it.
 */
#include "batch/choice_run.h"

#include "render/sheet_composer.h"

namespace kadrello::batch {

std::optional<LoadedForGrouping> forGrouping(const face::LoadedPhoto& loaded, const PhotoParams& adjustments,
                                             const sizes::outPutSizeClass& builtinEntry) {
    // The crop below dereferences `cuttingInfo`, so a load without it is turned away here.
    if (loaded.outcome != face::LoadOutcome::Loaded || !loaded.cuttingInfo) return std::nullopt;
    return LoadedForGrouping{loaded.resizedImg, loaded.rect,
                             render::selectionCrop(loaded.resizedImg, loaded.originalImg, *loaded.cuttingInfo,
                                                   adjustments, builtinEntry)};
}

void groupAndChoose(const std::vector<std::string>& files, const LoadForGrouping& loadPhoto, const SelectionMode& mode,
                    const std::filesystem::path& aiTmp, DescriptorModels& descriptors, ml::TfliteModel& pairModel,
                    WorkList& list, const ChoiceRunHooks& hooks, plates::ScoringModels& models,
                    const MemberOrder& order) {
    const DescribePhoto describe = [&](const std::string& file) -> std::optional<GroupedPhoto> {
        const std::optional<LoadedForGrouping> loaded = loadPhoto(file);
        if (!loaded) return std::nullopt;
        return describeLoadedPhoto(file, loaded->faceImage, loaded->face, loaded->cropBgr, descriptors);
    };
    const std::vector<Person> persons = groupPersons(files, describe, hooks, order);
    writePersonalFiles(persons, aiTmp, list, hooks);
    // Reads back the crops and list entries just written. `false` means no plates, which selects
    // stop point 5.
    chooseBestPhotographs(false, mode, aiTmp, pairModel, list, hooks, models);
}

}  // namespace kadrello::batch
