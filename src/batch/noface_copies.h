#pragma once
// The end of a finished run over every folder: each output folder receives, in its folder
// "顔を認識できなかった画像", copies of the folder's photographs in which no face was found, so that the
// operator finds them beside the sheets. The photographs themselves stay where they are.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "batch/run_channel.h"

namespace kadrello::batch {

inline constexpr const char* kNoFaceFolderName = "顔を認識できなかった画像";

// The photographs of one source folder to copy into its output folder.
struct NoFaceCopies {
    std::filesystem::path sourceFolder;
    std::filesystem::path outputFolder;  // the run's output folder of that source folder
    std::vector<std::string> files;      // names within sourceFolder, each once
};

// A photograph that could not be copied: where it was to go and why.
struct NoFaceCopyFailure {
    std::filesystem::path source;
    std::filesystem::path targetFolder;  // the no-face folder it was to be copied into
    std::string reason;
};

struct NoFaceCopyResult {
    int copied = 0;                          // photographs copied
    std::vector<NoFaceCopyFailure> failed;   // every photograph that could not be copied, in order
    std::vector<std::string> syncFailures;   // folders whose new names may not have reached the disk
};

// The copies a finished run owes, in the run's folder order: the folders of `run` that have photographs
// without a face in `faceless` (label → names; a name listed twice is copied once) and an output folder.
// `sourceFolders`: label → the folder's path.
std::vector<NoFaceCopies> nofaceCopiesOf(const RunState& run,
                                         const std::map<std::string, std::vector<std::string>>& faceless,
                                         const std::map<std::string, std::string>& sourceFolders);

// Makes each no-face folder (missing parents included; a real folder already there is fine, a file or a
// link in its place fails that folder's copies) and copies the files
// into it, contents and permission bits, each as every output of a run is written: complete under a
// temporary name, synced, then named without replacing a file (a taken name gets the next number). A
// copy that fails is noted and the others go on. Never throws.
NoFaceCopyResult copyNoFacePhotos(const std::vector<NoFaceCopies>& copies);

}  // namespace kadrello::batch
