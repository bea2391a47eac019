#pragma once
// The steps of the start-up that build what the operator sees: deploying the default settings and
// constructing the application object with its window.
#include <memory>

#include "shell/program_values.h"

class QWidget;

namespace kadrello::shell {

// Fills the settings folder with the shipped defaults where they are missing.
void deployDefaultSettings(const ProgramValues& values);

// The application's main window, sized and placed from the program values, not yet shown.
std::unique_ptr<QWidget> createMainWindow(const ProgramValues& values);

}  // namespace kadrello::shell
