#pragma once
// The automatic selection modes and the makers' model files each needs. None of these files ships with
// the program; a studio adds them to the models folder. Before a run starts, the window asks which are
// missing and refuses to start the selection without them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kadrello::batch {

inline constexpr const char* kNoSelection = "AIセレクト無し";
inline constexpr const char* kIdentityModelFile = "20231018_108.tflite";
inline constexpr const char* kSmileModelFile = "mesh30.tflite";

// The folder the program reads the makers' model files from: "models" in the resource folder.
std::filesystem::path modelsFolder();

// A selection mode of the selection control.
struct SelectionMode {
    std::string shoumeiAlbumMode;  // "showmei" for "AI証明(…)", "album" for "AI笑顔(…)"
    int choiceNum = 1;             // photographs kept per person
};

// The mode of a selection control text; nothing for "AIセレクト無し" and any text the control does
// not offer.
std::optional<SelectionMode> decodeSelection(const std::string& aiSelectText);

// The pair model file of a mode: the identity model for "showmei", the smile model for any other.
std::string pairModelFile(const std::string& shoumeiAlbumMode);

// The model files the selection `aiSelectText` needs: the pair model of its mode and the eye model,
// and without name plates the two files of the grouping by person. Empty without a selection.
std::vector<std::string> selectionModelFiles(const std::string& aiSelectText, bool withPlates);

// For a run that will use the selection `aiSelectText`: a message in Japanese naming each of its model
// files that `modelsFolder` lacks, or nothing when all are there (or no selection is chosen).
std::optional<std::string> missingSelectionModelsMessage(const std::string& aiSelectText, bool withPlates,
                                                         const std::filesystem::path& modelsFolder);

}  // namespace kadrello::batch
