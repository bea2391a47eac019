#pragma once
// Showing a folder in the desktop's file manager. The request is handed to the desktop and not waited
// for; when no file manager can show it, nothing happens.
#include <filesystem>

namespace kadrello::shell::platform {

void openInFileManager(const std::filesystem::path& folder);

}  // namespace kadrello::shell::platform
