/*
 * Lays out a private home and temporary folder and builds the environment that a child process is
 * started with. The folders are made in the constructor because home(), tmp() and log() merely
 * compute paths below root_. The environment is built up from nothing, so the tester's own
 * variables do not leak into the run.
 */
#include "program_run.h"

#include <unistd.h>

namespace kadrello::test {

ProgramSandbox::ProgramSandbox()
{
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp());
}

std::filesystem::path ProgramSandbox::log() const
{
    return tmp() / ("kadrello-" + std::to_string(::getuid())) / "log.txt";
}

QProcessEnvironment ProgramSandbox::environment(bool fromShell) const
{
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("HOME", QString::fromStdString(home().string()));
    env.insert("TMPDIR", QString::fromStdString(tmp().string()));
    // The constructor does not create this folder, so a start meets a data folder that does not
    // exist yet.
    env.insert("XDG_DATA_HOME", QString::fromStdString((root_.path() / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(tmp().string()));
    env.insert("KADRELLO_REPORT_URL", "");
    if (fromShell)
        env.insert("PWD", QString::fromStdString(home().string()));
    // A checked build's program reads its sanitizer settings (the leak suppressions) from these.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (own.contains(name))
            env.insert(name, own.value(name));
    return env;
}

}  // namespace kadrello::test
