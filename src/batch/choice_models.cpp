/*
 * Turns the text of the selection control into a mode, the mode into the model files it needs, and
 * those into a message naming the files a folder lacks. Each step builds on the one before, so a
 * text that is no selection yields no mode, an empty file list and no message.
 */
#include "batch/choice_models.h"

#include "batch/grouping_descriptor.h"
#include "core/resource_folder.h"
#include "plates/scoring_pair.h"

#include <map>

namespace kadrello::batch {

std::filesystem::path modelsFolder() { return resourceFile("models"); }

std::optional<SelectionMode> decodeSelection(const std::string& aiSelectText) {
    static const std::map<std::string, SelectionMode> modes = {
        {"AI証明(1枚)", {"showmei", 1}}, {"AI証明(2枚)", {"showmei", 2}}, {"AI笑顔(1枚)", {"album", 1}},
        {"AI笑顔(2枚)", {"album", 2}},   {"AI笑顔(3枚)", {"album", 3}},
    };
    // The whole text must match, brackets and count included.
    const auto found = modes.find(aiSelectText);
    if (found == modes.end()) return std::nullopt;
    return found->second;
}

std::string pairModelFile(const std::string& shoumeiAlbumMode) {
    return shoumeiAlbumMode == "showmei" ? kIdentityModelFile : kSmileModelFile;
}

std::vector<std::string> selectionModelFiles(const std::string& aiSelectText, bool withPlates) {
    const auto mode = decodeSelection(aiSelectText);
    if (!mode) return {};
    std::vector<std::string> files;
    // Plates already tell who is on a photograph; only without them are the two grouping files
    // needed. "AI証明(2枚)" with plates needs just the identity and eye models.
    if (!withPlates) files = {kFaceRecognitionFile, kFivePointFile};
    files.push_back(pairModelFile(mode->shoumeiAlbumMode));
    files.push_back(plates::kEyeModelFile);
    return files;
}

std::optional<std::string> missingSelectionModelsMessage(const std::string& aiSelectText, bool withPlates,
                                                         const std::filesystem::path& modelsFolder) {
    std::string missing;
    for (const std::string& file : selectionModelFiles(aiSelectText, withPlates)) {
        // A folder that bears the file's name still counts as missing.
        if (std::filesystem::is_regular_file(modelsFolder / file)) continue;
        missing += (missing.empty() ? "" : "、") + ("「" + file + "」");
    }
    if (missing.empty()) return std::nullopt;
    return "「" + aiSelectText + "」に必要なモデルファイル" + missing +
           "がありません。modelsフォルダに入れてから実行してください。";
}

}  // namespace kadrello::batch
