#pragma once
// Connects the window to the application object: build() makes a RootWidget, the options saved at exit
// are the RootWidget's live ones, and dropped files go to its drop handling.
namespace kadrello::window {

void installWindow();

}  // namespace kadrello::window
