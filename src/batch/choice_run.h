#pragma once
// The selection without name plates: the grouping by person, the personal files and the choice of each
// person's best photographs, as the grouping branch (run_branches.h) calls it for a folder. With name
// plates the branch calls chooseBestPhotographs (choice_selection.h) after the naming instead. The run
// has loaded and checked the selection's model files before it started (runStartRefusal).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>
#include <opencv2/core.hpp>

#include "batch/choice_selection.h"
#include "batch/grouping_descriptor.h"
#include "core/photo_param.h"
#include "face/photo_loader.h"
#include "sizes/size_records.h"

namespace kadrello::batch {

// A photograph as the batch loader leaves it: its face-finding image (BGR) with the face box in it (none
// when it was trimmed without a face), and its selection crop (354 × 472, BGR, top row first).
struct LoadedForGrouping {
    cv::Mat faceImage;
    std::optional<dlib::rectangle> face;
    cv::Mat cropBgr;
};

// Loads the photograph `file` of the folder and makes its selection crop; nothing when the loader
// finds no face (the caller then lists the photograph as without a face). A photograph may be loaded
// twice, when the grouping looks ahead at it before its turn; it is listed once.
using LoadForGrouping = std::function<std::optional<LoadedForGrouping>(const std::string& file)>;

// A batch load as the grouping takes it, with the selection crop composed for the built-in 3 × 4 cm
// entry from the photograph's adjustments: nothing unless the loader placed a face (or, trimming
// without a face, the fallback placement). A LoadForGrouping is the loader's call followed by this.
std::optional<LoadedForGrouping> forGrouping(const face::LoadedPhoto& loaded, const PhotoParams& adjustments,
                                             const sizes::outPutSizeClass& builtinEntry);

// Groups the folder's photographs `files` by person (with the run's two dlib models `descriptors`),
// writes the personal crops into `aiTmp` and enters them in `list`, then keeps the best
// `mode.choiceNum` photographs of every person. Stop points 3, 4 and 5 and the progress texts go
// through `hooks`.
void groupAndChoose(const std::vector<std::string>& files, const LoadForGrouping& loadPhoto, const SelectionMode& mode,
                    const std::filesystem::path& aiTmp, DescriptorModels& descriptors, ml::TfliteModel& pairModel,
                    WorkList& list, const ChoiceRunHooks& hooks, plates::ScoringModels& models,
                    const MemberOrder& order = randomMemberOrder());

}  // namespace kadrello::batch
