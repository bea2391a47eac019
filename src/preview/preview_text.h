#pragma once
// Texts of the preview.
#include <string>

namespace kadrello::preview {

// The no-face notice's message for the photograph `fileName`.
std::string kaonashiMessage(const std::string& fileName);
// What the preview shows in place of a photograph that could not be read.
std::string unreadableMessage(const std::string& fileName);
// The panel's words for a photograph that a model file of the face finding could not serve.
std::string unusableModelPanelMessage(const std::string& modelFile);
// What the preview shows in place of a sheet page one of whose files could not be read.
std::string unreadablePageMessage();
// What the preview shows when the background is to be replaced and no background image can be had.
std::string noBackgroundMessage();
// What the preview shows while the photograph's placement cannot be rendered (its zoom is no number).
std::string unplaceablePhotoMessage();

}  // namespace kadrello::preview
