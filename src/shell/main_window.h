#pragma once
// The steps of the start-up that build what the operator sees: deploying the default settings, and
// the application's top-level window with its size rules.
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

#include "shell/program_values.h"
#include "shell/startup_rules.h"

class QWidget;

namespace kadrello::shell {

// Fills the settings folder with the shipped defaults where they are missing.
void deployDefaultSettings(const ProgramValues& values);

// The top-level window, width × height logical units, at `position` (its frame's top-left) when one
// was restored; not yet shown.
std::unique_ptr<QWidget> createMainWindow(const QString& title, int width, int height,
                                          std::optional<QPoint> position);

// The window record: the size in pixels divided by the display scale and truncated, so that a
// high-density screen stores logical units; the position as the window reports it.
WindowGeometry geometryInLogicalUnits(double widthPx, double heightPx, double zoom, int top, int left);

}  // namespace kadrello::shell
