/*
 * Resolves one photograph from a folder label and a file name, searches it for a face, places the
 * head frame and fills one result value. The search results are stored before either face check,
 * so a refused photograph still carries its path, images and colour data.
 */
#include "face/photo_loader.h"

#include "core/errors.h"
#include "face/image_ops.h"

namespace kadrello::face {
namespace {

const FolderEntry& folderOf(const LoaderOptions& options, const std::string& label) {
    if (options.folders) {
        const auto it = options.folders->find(label);
        if (it != options.folders->end()) return it->second;
    }
    // Reached when the folder map is absent as well as when the label is unknown.
    throw Error("folder is not in the folder set: " + label);
}

std::string shownFile(const FolderEntry& folder) {
    // With an empty file list, position 0 is refused too.
    if (folder.showFileNo < 0 || static_cast<std::size_t>(folder.showFileNo) >= folder.files.size())
        throw Error("no photograph at position " + std::to_string(folder.showFileNo) + " of " + folder.dirPath);
    return folder.files[static_cast<std::size_t>(folder.showFileNo)];
}

LoadedPhoto withoutFace(LoadedPhoto loaded) {
    loaded.outcome = LoadOutcome::NoFace;
    loaded.kaonashi = loaded.preview ? 1 : 0;
    return loaded;
}

}  // namespace

LoadedPhoto loadTrimingOrgImg(FaceFinder& finder, const LoaderOptions& options, const std::string& filename,
                              const std::string& cDirName) {
    finder.models().detectors();
    LoadedPhoto loaded;
    loaded.generation = options.generation;
    loaded.preview = filename.empty();
    // The outcome is still the default NoOptions here, and no folder is looked up.
    if (!options.hasCutParam) return loaded;

    loaded.folderLabel = cDirName.empty() ? options.currentDir : cDirName;
    const FolderEntry& folder = folderOf(options, loaded.folderLabel);
    loaded.fileName = loaded.preview ? shownFile(folder) : filename;
    loaded.path = folder.dirPath + "/" + loaded.fileName;

    // Read before the face search: a drop during the search must not get this placement cached.
    const std::uint64_t frameCacheGeneration = finder.headFrames().cacheGeneration();
    FaceSearchResult found =
        finder.faceSearch().findFaceFromImg(loaded.path, options.search, 1000, 1000, loaded.preview);
    loaded.originalImg = found.working;
    loaded.noresizeImg = found.full;
    loaded.iccProfile = found.colour;
    loaded.rect = found.rect;

    // With forceTrim the load goes on without a face, yet the placement below can still come back
    // empty and end as NoFace.
    if (!found.isFace && !options.forceTrim) return withoutFace(std::move(loaded));
    const auto predictor = finder.models().predictor();
    loaded.cuttingInfo = finder.headFrames().placementOrNone(
        found.faceRgb, found.rect, *predictor, loaded.path, options.forceTrim, frameCacheGeneration,
        found.rectFoundOnFaceRgb ? FaceBoxOrigin::FoundOnThisImage : FaceBoxOrigin::Given);
    if (!loaded.cuttingInfo) return withoutFace(std::move(loaded));
    // Converted only once a placement exists, so resizedImg stays empty on both NoFace returns.
    loaded.resizedImg = rgbToBgr(found.faceRgb);
    loaded.outcome = LoadOutcome::Loaded;
    return loaded;
}

}  // namespace kadrello::face
