#include "batch/folder_run.h"

#include "core/errors.h"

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

face::LoadedPhoto FolderRun::load(const std::string& file) const
{
    if (!services.loadPhoto)
        throw Error("no photograph loader");
    face::LoadedPhoto photo = services.loadPhoto(folder, file);
    if (photo.outcome == face::LoadOutcome::NoFace)
        channel.noteNoFace(folder.label, file);
    return photo;
}

}  // namespace kadrello::batch
