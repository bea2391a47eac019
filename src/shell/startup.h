#pragma once

namespace kadrello::shell {

// The process entry: the start-up sequence. Without arguments it opens the window and runs until it
// closes; with any argument it only fixes the program values, the log and the window record, then
// returns 0. Returns the process's exit status.
int runProgram(int argc, char** argv);

}  // namespace kadrello::shell
