#pragma once
// The folder of files shipped beside the executable (models, default size sets, images). The start-up
// sets it once; until then it is the source tree's resources/ folder, which is what tests use.
#include <filesystem>
#include <string>

namespace kadrello {

void setResourceFolder(const std::filesystem::path& folder);
std::filesystem::path resourceFolder();
// resourceFolder() / name.
std::filesystem::path resourceFile(const std::string& name);

}  // namespace kadrello
