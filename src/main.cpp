/*
 * Installs the window first, then returns the program's exit code.
 */
#include "shell/startup.h"
#include "window/ui/window_installer.h"

int main(int argc, char** argv)
{
    kadrello::window::installWindow();
    return kadrello::shell::runProgram(argc, argv);
}
