#pragma once
// What a run leaves of its working folders in the temporary folder it was given (nothing), and of its
// files in the output folders (only complete JPEG files).
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

namespace kadrello::test {

// The entries of `tmp` that are working folders of a run ("ai_tmp" and "ai_tmp-…").
inline std::vector<std::string> workingFoldersIn(const std::filesystem::path& tmp)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(tmp, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("ai_tmp"))
            names.push_back(it->path().filename().string());
    return names;
}

// Files a run left in a folder tree that are not complete JPEG files.
inline std::vector<std::string> partialFiles(const std::filesystem::path& root)
{
    std::vector<std::string> partial;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = entry.path().filename().string();
        if (name.find(".part") != std::string::npos || cv::imread(entry.path().string()).empty())
            partial.push_back(entry.path().string());
    }
    return partial;
}

}  // namespace kadrello::test
