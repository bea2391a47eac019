/*
 * Pairs each source folder's faceless photographs with the output folder the run made for it, then
 * copies them there. The first step only joins maps by label and touches no disk; its list is what
 * the second step works through, folder by folder. Failures are collected in one shared result
 * instead of ending the work, so a folder that cannot be made or a photograph that cannot be read
 * leaves the rest to proceed.
 */
#include "batch/noface_copies.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>

#include "batch/output_files.h"
#include "core/file_io.h"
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
        // Repeats are dropped here because copyNewFile never replaces a file: a.jpg listed twice
        // would also arrive as a(1).jpg. The first mention keeps its place.
        for (const std::string& name : names->second)
            if (std::find(folder.files.begin(), folder.files.end(), name) == folder.files.end())
                folder.files.push_back(name);
        copies.push_back(std::move(folder));
    }
    return copies;
}

namespace {

// The no-face folder in the run's own output folder (and that folder too, should it have gone meanwhile).
// A real folder already in its place is used; anything else there, a file or a link, is not the run's:
// a link would lead the copies out of the output folder.
void makeNoFaceFolder(const fs::path& target)
{
    fs::create_directories(target.parent_path());
    // The last level is made by mkdir alone, since create_directories would accept a link to a
    // folder.
    if (::mkdir(target.c_str(), 0777) == 0)
        return;
    // Kept before lstat, which may overwrite errno.
    const int error = errno;
    struct stat entry {};
    if (error == EEXIST && ::lstat(target.c_str(), &entry) == 0 && S_ISDIR(entry.st_mode))
        return;
    if (error == EEXIST)
        throw std::runtime_error("\"" + target.string() + "\" is taken by what is not a folder");
    files::throwErrno("cannot make the folder", target, error);
}

void copyFolder(const NoFaceCopies& folder, NoFaceCopyResult& result)
{
    const fs::path target = folder.outputFolder / kNoFaceFolderName;
    std::string folderFailure;
    try {
        makeNoFaceFolder(target);
    } catch (const std::exception& error) {
        folderFailure = error.what();
    }
    for (const std::string& name : folder.files) {
        if (!folderFailure.empty()) {
            // Without its folder no copy is tried, yet each photograph gets its own entry with the
            // folder's reason.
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
        // copyNewFile syncs contents, not names: the first call keeps the copies' names, the
        // second the no-face folder's own. A failure here leaves the copied count as it is.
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
