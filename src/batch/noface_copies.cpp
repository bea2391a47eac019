#include "batch/noface_copies.h"

#include <algorithm>

#include "batch/output_files.h"
#include "render/file_replace.h"

namespace kadrello::batch {
namespace fs = std::filesystem;

std::vector<NoFaceCopies> nofaceCopiesOf(const RunState& run,
                                         const std::map<std::string, std::vector<std::string>>& faceless,
                                         const std::map<std::string, std::string>& sourceFolders)
{
    std::vector<NoFaceCopies> copies;
    for (const std::string& label : run.cutedDir) {
        const auto names = faceless.find(label);
        const auto saved = run.savedDir.find(label);
        const auto root = run.outputRoot.find(label);
        const auto source = sourceFolders.find(label);
        if (names == faceless.end() || names->second.empty() || saved == run.savedDir.end() ||
            root == run.outputRoot.end() || source == sourceFolders.end())
            continue;
        NoFaceCopies folder{source->second, fs::path(root->second) / saved->second, {}};
        for (const std::string& name : names->second)
            if (std::find(folder.files.begin(), folder.files.end(), name) == folder.files.end())
                folder.files.push_back(name);
        copies.push_back(std::move(folder));
    }
    return copies;
}

namespace {

void copyFolder(const NoFaceCopies& folder, NoFaceCopyResult& result)
{
    const fs::path target = folder.outputFolder / kNoFaceFolderName;
    std::string folderFailure;
    try {
        fs::create_directories(target);
    } catch (const std::exception& error) {
        folderFailure = error.what();
    }
    for (const std::string& name : folder.files) {
        if (!folderFailure.empty()) {
            result.failed.push_back({folder.sourceFolder / name, target, folderFailure});
            continue;
        }
        try {
            copyNewFile(folder.sourceFolder / name, target, name);
            ++result.copied;
        } catch (const std::exception& error) {
            result.failed.push_back({folder.sourceFolder / name, target, error.what()});
        }
    }
    if (!folderFailure.empty())
        return;
    try {
        render::syncFolder(target);
        render::syncFolder(folder.outputFolder);
    } catch (const std::exception& error) {
        result.syncFailures.push_back(error.what());
    }
}

}  // namespace

NoFaceCopyResult copyNoFacePhotos(const std::vector<NoFaceCopies>& copies)
{
    NoFaceCopyResult result;
    for (const NoFaceCopies& folder : copies)
        copyFolder(folder, result);
    return result;
}

}  // namespace kadrello::batch
