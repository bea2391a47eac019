#pragma once
// Keeping the best photographs of every person of a folder. Every photograph of a person has a crop in
// the working folder "ai_tmp" named person + "(k).jpg"; the step asks the choice for the best of each
// person's crops and replaces the folder's work list by the chosen photographs under their final names:
// person + ".jpg" when one is kept, person + "(1).jpg", "(2).jpg", … (best first) otherwise.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/choice_hooks.h"
#include "batch/choice_models.h"
#include "batch/grouping_persons.h"
#include "batch/work_list.h"

namespace kadrello::plates {
class ScoringModels;
}
namespace kadrello::ml {
class TfliteModel;
}

namespace kadrello::batch {

// "pserson_<person + 1>_(<index>).jpg": the crop name of the photograph `index` of person `personNo`.
std::string personalFileName(size_t personNo, size_t index);

// Writes the selection crop of every grouped photograph into `aiTmp` under its personal file name and
// enters that name in the work list, mapped to the photograph. Before each photograph: stop point 4;
// before each person the progress text "個人別に写真データ整理中 p/n".
void writePersonalFiles(const std::vector<Person>& persons, const std::filesystem::path& aiTmp,
                        WorkList& list, const ChoiceRunHooks& hooks);

// Chooses the best `choiceNum` of one person's crops, best first.
using ChoosePerson =
    std::function<std::vector<std::filesystem::path>(int choiceNum, const std::vector<std::filesystem::path>& crops)>;

// The selection step over the crops in `aiTmp`. Only crops that the work list names take part (a crop
// left behind by an earlier run is passed over); persons and each person's crops are taken in natural
// order of their names. Before each person: stop point 2 with plates, 5 without, then the progress
// text "写真の選別処理中p/n" (with a final "人" with plates). A final name that an earlier person
// already took gets the next free "(k)" after it, so that no chosen photograph replaces another.
void selectBestPhotographs(bool withPlates, int choiceNum, const std::filesystem::path& aiTmp, WorkList& list,
                           const ChoiceRunHooks& hooks, const ChoosePerson& choose);

// The selection step with the makers' models: `pairModel` (the pair model of `mode`, loaded and checked
// once for the run), the landmarker and the eye model from `models`. Errors of the models pass to the
// caller.
void chooseBestPhotographs(bool withPlates, const SelectionMode& mode, const std::filesystem::path& aiTmp,
                           ml::TfliteModel& pairModel, WorkList& list, const ChoiceRunHooks& hooks,
                           plates::ScoringModels& models);

}  // namespace kadrello::batch
