#pragma once
// What a run leaves of its working folders in the temporary folder it was given: nothing.
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace kadrello::test
