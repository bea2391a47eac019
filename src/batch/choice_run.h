#pragma once
// What the batch worker calls for a folder when an automatic selection is chosen.
//
// With name plates, after the plate naming has entered every photograph as N(k).jpg and written its
// selection crop into "ai_tmp":
//     chooseBestPhotographs(true, mode, aiTmp, modelsFolder, list, hooks, plates::programScoringModels());
// Without name plates:
//     groupAndChoose(files, loadPhoto, mode, aiTmp, modelsFolder, list, hooks, plates::programScoringModels());
// where loadPhoto(file) is the loader's batch call for the file followed by forGrouping() (a NoFace
// outcome is listed as without a face by the caller, as in every branch).
// `mode` comes from decodeSelection() of the selection control's text, `modelsFolder` is
// modelsFolder() (choice_models.h); the window has checked
// missingSelectionModelsMessage() before the run started. Either call replaces `list` by the chosen
// photographs under their final names; the cutting phase follows.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dlib/geometry/rectangle.h>
#include <opencv2/core.hpp>

#include "batch/choice_selection.h"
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

// Groups the folder's photographs `files` by person (the two dlib models read from `modelsFolder` for
// this folder), writes the personal crops into `aiTmp` and enters them in `list`, then keeps the best
// `mode.choiceNum` photographs of every person. Stop points 3, 4 and 5 and the progress texts go
// through `hooks`.
void groupAndChoose(const std::vector<std::string>& files, const LoadForGrouping& loadPhoto, const SelectionMode& mode,
                    const std::filesystem::path& aiTmp, const std::filesystem::path& modelsFolder,
                    ChoiceWorkList& list, const ChoiceRunHooks& hooks, plates::ScoringModels& models,
                    const MemberOrder& order = randomMemberOrder());

}  // namespace kadrello::batch
