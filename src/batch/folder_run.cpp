#include "batch/folder_run.h"

#include "core/errors.h"
#include "render/sheet_composer.h"

namespace kadrello::batch {

void FolderRun::checkStop(int point) const
{
    if (channel.cancelRequested())
        throw RunStopped{point};
}

void FolderRun::setProgress(const std::string& text) const
{
    channel.setProgress(dirMessage + text);
}

face::LoadedPhoto FolderRun::loadOnly(const std::string& file) const
{
    if (!services.loadPhoto)
        throw Error("no photograph loader");
    face::LoadedPhoto photo = services.loadPhoto(folder, file);
    const bool placed = photo.outcome == face::LoadOutcome::Loaded && photo.cuttingInfo;
    if (!placed && photo.outcome != face::LoadOutcome::NoFace)
        throw Error("the photograph \"" + file + "\" was not loaded");
    return photo;
}

face::LoadedPhoto FolderRun::load(const std::string& file) const
{
    face::LoadedPhoto photo = loadOnly(file);
    if (photo.outcome == face::LoadOutcome::NoFace)
        noteNoFace(file);
    return photo;
}

void FolderRun::noteNoFace(const std::string& file) const
{
    channel.noteNoFace(folder.label, file);
}

const PhotoParams& FolderRun::adjustmentsOf(const std::string& file) const
{
    if (!snapshot.adjustments)
        throw Error("the run has no adjustments");
    const auto ofFolder = snapshot.adjustments->find(folder.label);
    if (ofFolder == snapshot.adjustments->end())
        throw KeyError("'" + folder.label + "'");
    const auto ofFile = ofFolder->second.find(file);
    if (ofFile == ofFolder->second.end())
        throw KeyError("'" + file + "'");
    return ofFile->second;
}

const sizes::outPutSizeClass& FolderRun::selectionEntry() const
{
    if (!snapshot.builtinEntry)
        throw Error("the run has no entry for selection crops");
    return *snapshot.builtinEntry;
}

cv::Mat FolderRun::selectionCropOf(const face::LoadedPhoto& photo, const std::string& file) const
{
    return render::selectionCrop(photo.resizedImg, photo.originalImg, photo.cuttingInfo.value(), adjustmentsOf(file),
                                 selectionEntry());
}

}  // namespace kadrello::batch
