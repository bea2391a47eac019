#pragma once
// Texts of the preview.
#include <string>

namespace kadrello::preview {

// The no-face notice's message for the photograph `fileName`.
std::string kaonashiMessage(const std::string& fileName);

}  // namespace kadrello::preview
