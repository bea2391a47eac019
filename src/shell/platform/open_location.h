#pragma once
// Showing a folder in the desktop's file manager. The request is handed to the desktop and not waited
// for.
#include <filesystem>

namespace kadrello::shell::platform {

// False when the desktop has no way to show a folder (no file manager or opener is installed).
bool openInFileManager(const std::filesystem::path& folder);

}  // namespace kadrello::shell::platform
