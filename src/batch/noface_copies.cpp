#include "batch/noface_copies.h"

#include <algorithm>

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

NoFaceCopyResult copyNoFacePhotos(const std::vector<NoFaceCopies>& copies)
{
    NoFaceCopyResult result;
    try {
        for (const NoFaceCopies& folder : copies) {
            const fs::path target = folder.outputFolder / kNoFaceFolderName;
            fs::create_directories(target);
            for (const std::string& name : folder.files) {
                fs::copy_file(folder.sourceFolder / name, target / name, fs::copy_options::overwrite_existing);
                ++result.copied;
            }
        }
    } catch (const std::exception& error) {
        result.failure = error.what();
    }
    return result;
}

}  // namespace kadrello::batch
