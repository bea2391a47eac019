#pragma once
// Writing a file so that it appears complete or not at all.
#include <filesystem>
#include <string>

namespace kadrello::render {

// Writes `bytes` to a new temporary file in the folder of `target` and renames it over `target`. On
// failure the temporary file is removed, `target` is left as it was, and std::system_error is thrown.
void replaceFileContents(const std::filesystem::path& target, const std::string& bytes);

}  // namespace kadrello::render
