/*
 * Writes each person's crops to a folder under numbered names, and later cuts the work list down
 * to the best of them. The file names carry the grouping: crops that share the text before the
 * bracketed number belong to one person, and number 0 stands for the person. The work list maps
 * each name to its source photograph; choosing builds a new list with final names and leaves the
 * crop files as they are.
 */
#include "batch/choice_selection.h"

#include "batch/output_files.h"
#include "core/natural_sort.h"
#include "ml/tflite_model.h"
#include "plates/choice_pool.h"
#include "plates/scoring_pair.h"
#include "render/image_io.h"

#include <algorithm>
#include <set>

namespace kadrello::batch {
namespace {

namespace fs = std::filesystem;

// Every person has one crop with this ending, so counting these counts the persons.
const std::string kFirstCropEnding = "(0).jpg";

bool endsWith(const std::string& text, const std::string& ending) {
    // The size test comes first, as the subtraction would wrap round for a shorter text.
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// True when `name` is `person` + "(" + decimal digits + ")" + ".jpg", the person compared literally.
bool isCropOf(const std::string& name, const std::string& person) {
    const std::string ending = ").jpg";
    // Room for the person, "(", at least one digit and the ending; this also keeps the index and
    // iterators below in range.
    if (name.size() < person.size() + 1 + 1 + ending.size()) return false;
    // The bracket must follow the person at once, so "pserson_1_" does not claim
    // "pserson_10_(0).jpg".
    if (name.compare(0, person.size(), person) != 0 || name[person.size()] != '(' || !endsWith(name, ending))
        return false;
    const auto digitsBegin = name.begin() + static_cast<std::ptrdiff_t>(person.size() + 1);
    const auto digitsEnd = name.end() - static_cast<std::ptrdiff_t>(ending.size());
    return digitsBegin < digitsEnd && std::all_of(digitsBegin, digitsEnd, [](char c) { return c >= '0' && c <= '9'; });
}

// The crop files of `aiTmp` that the work list names, in natural order.
std::vector<std::string> cropsInWorkList(const fs::path& aiTmp, const WorkList& list) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(aiTmp)) {
        const std::string name = entry.path().filename().string();
        // Files in the folder that the list does not name are passed over.
        if (list.realPath_taiou.count(name) != 0) names.push_back(name);
    }
    // Directory order is unspecified; sorting makes the order of persons and of their crops
    // repeatable.
    naturalSort(names);
    return names;
}

std::string selectionProgressText(const std::string& dirMessage, size_t count, size_t total, bool withPlates) {
    return dirMessage + "写真の選別処理中" + std::to_string(count) + "/" + std::to_string(total) + (withPlates ? "人" : "");
}

// `wanted`, or when an earlier person took it, the first of stem(2).jpg, stem(3).jpg, … still free.
std::string freeName(const std::string& wanted, const std::set<std::string>& taken) {
    if (taken.count(wanted) == 0) return wanted;
    // Cuts off ".jpg", which `wanted` must end with. If person "A" took "A(1).jpg", a person
    // called "A(1)" with a single photograph gets "A(1)(2).jpg".
    const std::string stem = wanted.substr(0, wanted.size() - 4);
    for (int k = 2;; ++k) {
        const std::string name = withNumber(stem, k) + ".jpg";
        if (taken.count(name) == 0) return name;
    }
}

}  // namespace

// Persons are numbered from 1 but their photographs from 0, and the choice relies on that 0 to
// find each person.
std::string personalFileName(size_t personNo, size_t index) {
    return withNumber("pserson_" + std::to_string(personNo + 1) + "_", static_cast<int>(index)) + ".jpg";
}

// Adds to `list` without clearing it. A person without photographs writes nothing.
void writePersonalFiles(const std::vector<Person>& persons, const fs::path& aiTmp, WorkList& list,
                        const ChoiceRunHooks& hooks) {
    for (size_t personNo = 0; personNo < persons.size(); ++personNo) {
        if (hooks.progress)
            hooks.progress(hooks.dirMessage + "個人別に写真データ整理中 " + std::to_string(personNo + 1) + "/" +
                           std::to_string(persons.size()));
        for (size_t index = 0; index < persons[personNo].size(); ++index) {
            if (hooks.stopPoint) hooks.stopPoint(4);
            const GroupedPhoto& photo = persons[personNo][index];
            const std::string file = personalFileName(personNo, index);
            list.doList.push_back(file);
            list.realPath_taiou[file] = photo.file;
            render::my_imwrite(aiTmp / file, photo.cutImg, true);
        }
    }
}

// `choose` gets one person's crops in natural order and returns the ones to keep, best first in
// the numbering. It must return only crops it was given, since their sources are looked up by file
// name.
void selectBestPhotographs(bool withPlates, int choiceNum, const fs::path& aiTmp, WorkList& list,
                           const ChoiceRunHooks& hooks, const ChoosePerson& choose) {
    const std::vector<std::string> crops = cropsInWorkList(aiTmp, list);
    std::vector<std::string> firstCrops;
    std::copy_if(crops.begin(), crops.end(), std::back_inserter(firstCrops),
                 [](const std::string& name) { return endsWith(name, kFirstCropEnding); });

    // Collected apart because the old table is still needed for lookups, and a stop that throws
    // midway leaves `list` unchanged.
    WorkList chosen;
    std::set<std::string> taken;
    for (size_t p = 0; p < firstCrops.size(); ++p) {
        if (hooks.stopPoint) hooks.stopPoint(withPlates ? 2 : 5);
        if (hooks.progress) hooks.progress(selectionProgressText(hooks.dirMessage, p + 1, firstCrops.size(), withPlates));
        // "pserson_3_(0).jpg" gives "pserson_3_".
        const std::string person = firstCrops[p].substr(0, firstCrops[p].size() - kFirstCropEnding.size());
        std::vector<fs::path> imgs;
        for (const std::string& name : crops)
            if (isCropOf(name, person)) imgs.push_back(aiTmp / name);

        const std::vector<fs::path> best = choose(choiceNum, imgs);
        for (size_t i = 0; i < best.size(); ++i) {
            const std::string wanted =
                best.size() == 1 ? person + ".jpg" : withNumber(person, static_cast<int>(i + 1)) + ".jpg";
            const std::string name = freeName(wanted, taken);
            taken.insert(name);
            chosen.doList.push_back(name);
            chosen.realPath_taiou[name] = list.realPath_taiou.at(best[i].filename().string());
        }
    }
    list = std::move(chosen);
}

void chooseBestPhotographs(bool withPlates, const SelectionMode& mode, const fs::path& aiTmp,
                           ml::TfliteModel& pairModel, WorkList& list, const ChoiceRunHooks& hooks,
                           plates::ScoringModels& models) {
    // Supplies the model-based choice: `ai_choice` does the choosing and calls back for each pair
    // of crops it wants compared.
    selectBestPhotographs(withPlates, mode.choiceNum, aiTmp, list, hooks,
                          [&](int choiceNum, const std::vector<fs::path>& crops) {
                              // A crop meets several others; it is measured once per person.
                              plates::CropMemo memo;
                              return plates::ai_choice(choiceNum, crops, [&](const fs::path& l, const fs::path& r) {
                                  return plates::ai_detect(l, r, pairModel, models, &memo);
                              });
                          });
}

}  // namespace kadrello::batch
