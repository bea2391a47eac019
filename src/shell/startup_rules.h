#pragma once
// The pure decisions of the start-up, kept apart from the process so they can be tested alone.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kadrello::shell {

struct WindowSize {
    int width;
    int height;
};

// 1200 × 800, or 800 × 533 when the screen is narrower than 1200 or lower than 800.
WindowSize windowSizeForScreen(int screenWidth, int screenHeight);

// The saved window record: width and height in logical units, top and left as the window reported them.
struct WindowGeometry {
    int w = 0, h = 0;
    double t = 0, l = 0;
};

// Reads "window_size". Returns nothing when the file is absent. A file that cannot be read or does
// not hold the four numbers in range (a size of 1 to 100000, a position within a million of the
// origin) also gives nothing, with the reason in *problem.
std::optional<WindowGeometry> readWindowGeometry(const std::filesystem::path& file, std::string* problem);
// Writes the record atomically (a failed write leaves the previous file in place).
void writeWindowGeometry(const std::filesystem::path& file, const WindowGeometry& geometry);

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where a screen lies on the desktop, in the window's units, and the part of it a window may take (the
// screen less the desktop's panels; empty when the platform does not say).
struct ScreenArea {
    int x = 0, y = 0, width = 0, height = 0;
    ScreenRect available{};
};

// A saved geometry is used only when its top and left are both 0 or more and a screen shows that
// corner: a window placed where no screen is would open unseen, and be saved there again at exit.
bool geometryIsUsable(const WindowGeometry& geometry, const std::vector<ScreenArea>& screens);

// A usable geometry brought within the available area of the screen that shows its corner: no larger
// than that area, and moved back so that its far edges lie inside it. A window larger than its screen
// cannot be seen whole, and one of a hundred thousand pixels a side does not even get its picture
// memory.
WindowGeometry fittedToScreen(const WindowGeometry& geometry, const std::vector<ScreenArea>& screens);

// Why the settings folder cannot serve a start: the folder that cannot be used and the reason, both
// for the operator (Japanese).
struct FolderProblem {
    std::filesystem::path folder;
    std::string reason;
};

// Looks for what keeps the settings folder or its size-set root from being used: a file where a
// folder must be, a folder that cannot be written, or a missing folder that cannot be made.
std::optional<FolderProblem> settingsFolderProblem(const std::filesystem::path& settingPath);

// The message of a start that cannot go on because of `problem` (or, when none was found, because of
// `failure`, the text of the error that stopped it).
std::string unusableSettingsMessage(const std::filesystem::path& settingPath,
                                    const std::optional<FolderProblem>& problem, const std::string& failure);

// The settings folder: "./kadrello" when started from a shell, otherwise the per-user data folder.
std::filesystem::path settingsFolder(bool startedFromShell, const std::filesystem::path& userDataFolder);

}  // namespace kadrello::shell
