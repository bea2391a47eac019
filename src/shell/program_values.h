#pragma once
// Values that the start-up fixes once for the whole process: the three folders, the initial window
// size and position. Everything later reads them through programValues().
#include <filesystem>
#include <optional>

namespace kadrello::shell {

inline constexpr const char* kVersion = "2.7.3";

struct ProgramValues {
    std::filesystem::path tmpPath;       // private temporary folder: the log lives here
    std::filesystem::path resourcePath;  // what ships beside the executable
    std::filesystem::path settingPath;   // the operator's settings folder
    bool startedFromShell = false;       // PWD was set: output stays on the terminal
    int screenWidth = 0, screenHeight = 0;
    int windowWidth = 1200, windowHeight = 800;
    std::optional<int> windowTop, windowLeft;  // set only by a saved geometry
};

ProgramValues& programValues();

}  // namespace kadrello::shell
