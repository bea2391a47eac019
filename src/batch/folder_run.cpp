#include "batch/folder_run.h"

#include "core/errors.h"
#include "core/stop_check.h"
#include "render/sheet_composer.h"

namespace kadrello::batch {
namespace {

template <typename Read>
auto refusingUnreadable(const FolderJob& folder, const std::string& file, Read read)
{
    try {
        return read();
    } catch (const render::ImageFileError& error) {
        throw UnreadablePhoto(folder.label, file, error.what());
    }
}

}  // namespace

UnreadablePhoto::UnreadablePhoto(std::string folderLabel, std::string file, std::string reason)
    : Error(reason), folderLabel_(std::move(folderLabel)), file_(std::move(file)), reason_(std::move(reason))
{
}

std::string unreadablePhotoMessage(const UnreadablePhoto& photo, int photographsCut)
{
    return "フォルダ「" + photo.folderLabel() + "」の画像「" + photo.file() +
           "」を読み込めないため、ここで切り抜きを中止しました（それまでに" + std::to_string(photographsCut) +
           "枚を切り抜きました）。画像ファイルを確かめてから実行してください。";
}

void FolderRun::checkStop(int point) const
{
    if (channel.cancelRequested())
        throw RunStopped{point};
}

std::function<void()> FolderRun::stopCheckAt(int point) const
{
    // The channel, not this folder's run: a decode ahead the load starts may outlast the folder, never
    // the run (the run drops what it decoded ahead as it ends).
    return [channel = &channel, point] {
        if (channel->cancelRequested())
            throw RunStopped{point};
    };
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
    const StopCheckScope stopInsideTheLoad(stopCheckAt(stopPoint));
    face::LoadedPhoto photo = refusingUnreadable(folder, file, [&] { return services.loadPhoto(folder, file); });
    const bool placed = photo.outcome == face::LoadOutcome::Loaded && photo.cuttingInfo;
    if (!placed && photo.outcome != face::LoadOutcome::NoFace)
        throw Error("the photograph \"" + file + "\" was not loaded");
    return photo;
}

render::ImageFile FolderRun::readOnly(const std::string& file, int stopPoint) const
{
    // A huge or many-scan photograph decodes for seconds: the decoder sees the cancel.
    checkStop(stopPoint);
    const StopCheckScope stopInsideTheDecode(stopCheckAt(stopPoint));
    return refusingUnreadable(folder, file,
                              [&] { return render::my_imread(std::filesystem::path(folder.dirPath) / file); });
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
