#pragma once
// The per-photo loader: face search and head frame of one photograph, for the single-photo preview and
// for each photograph of a batch run. It runs on the caller's thread, reads only the options snapshot it
// is given, and returns everything it found as a value; the caller publishes it (the preview only when
// the generation is still the current one).
#include "face/face_finder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kadrello::face {

// One folder of the folder set as the loader needs it.
struct FolderEntry {
    std::string dirPath;             // absolute, without a trailing separator
    std::vector<std::string> files;  // base names in natural order
    int showFileNo = 0;              // index of the photograph shown in the preview
};

// The options a load reads, copied on the user-interface thread when the load is asked for.
struct LoaderOptions {
    std::uint64_t generation = 0;  // of the rebuild (or run) that asked; returned unchanged
    bool hasCutParam = true;       // whether the window has its options record yet
    bool forceTrim = false;        // "顔がみつからない画像もトリミングする" ticked ("down")
    std::string currentDir;        // label of the folder shown
    std::shared_ptr<const std::map<std::string, FolderEntry>> folders;
    FaceSearchOptions search;
};

enum class LoadOutcome {
    Loaded,     // images and a placement
    NoFace,     // no face, and the force-trim option is off: the photograph joins the faceless list
    NoOptions,  // the window has no options record yet
};

struct LoadedPhoto {
    std::uint64_t generation = 0;
    LoadOutcome outcome = LoadOutcome::NoOptions;
    bool preview = false;
    std::string folderLabel;
    std::string fileName;  // base name; on NoFace the caller appends it to the label's faceless list
    std::string path;
    cv::Mat originalImg;   // working image, BGR
    FullImage noresizeImg; // full-resolution image, BGR, turned and tilted when first asked for
    ColourPair iccProfile;
    std::optional<dlib::rectangle> rect;  // face box in resizedImg's pixels; published by batch calls only
    // Set on Loaded only: the face image (BGR) and the placement in its pixels.
    cv::Mat resizedImg;
    std::optional<CuttingInfo> cuttingInfo;
    // Preview calls: 1 when the photograph has no face and is refused, else 0.
    int kaonashi = 0;
};

// A preview call when `filename` is empty (the shown photograph of the folder), else a batch call.
// An empty `cDirName` means the shown folder. Failures (an unreadable photograph, a broken model file)
// propagate. Batch calls leave OpenCV's thread count alone: OpenCV rebuilds its thread pool on every
// change, under the feet of any other thread inside one of its parallel loops at that moment.
LoadedPhoto loadTrimingOrgImg(FaceFinder& finder, const LoaderOptions& options, const std::string& filename = "",
                              const std::string& cDirName = "");

}  // namespace kadrello::face
