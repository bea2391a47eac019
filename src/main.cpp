#include "shell/startup.h"

int main(int argc, char** argv)
{
    return kadrello::shell::runProgram(argc, argv);
}
