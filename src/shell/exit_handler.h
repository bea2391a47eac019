#pragma once
// What runs when the process ends after the start-up registered it: saving the options and the window
// geometry. Registered once, run once; every failure inside is swallowed with one log line.
#include <functional>

namespace kadrello::shell {

void registerExitHandler(std::function<void()> handler);
bool exitHandlerRegistered();
void runExitHandler();

}  // namespace kadrello::shell
