#include "batch/folder_run.h"

#include "core/errors.h"
#include "face/stop_check.h"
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

face::LoadedPhoto FolderRun::loadOnly(const std::string& file, int stopPoint) const
{
    if (!services.loadPhoto)
        throw Error("no photograph loader");
    // A load takes seconds (a photograph without a face goes through every trial of every turn): a
    // cancel must not wait for it, nor for the loads that threads working ahead would start after it.
    checkStop(stopPoint);
    const face::StopCheckScope stopInsideTheLoad([this, stopPoint] { checkStop(stopPoint); });
    face::LoadedPhoto photo = services.loadPhoto(folder, file);
    const bool placed = photo.outcome == face::LoadOutcome::Loaded && photo.cuttingInfo;
    if (!placed && photo.outcome != face::LoadOutcome::NoFace)
        throw Error("the photograph \"" + file + "\" was not loaded");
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
