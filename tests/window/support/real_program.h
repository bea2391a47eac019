#pragma once
// The built program started on a virtual X server, for the tests that drive or photograph its real
// window (the window test executable defines KADRELLO_EXE).
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include "shell/support/virtual_screen.h"

namespace kadrello::test {

// Starts the program in `env` and returns once its window shows on `screen` and the first rebuild's
// initialisers have run and painted. False when it did not start or no window appeared.
// `executable` is the program's path, for a test that gives it a resources folder of its own.
inline bool startProgramWindow(QProcess& program, const QProcessEnvironment& env, const VirtualScreen& screen,
                               const QString& executable = QStringLiteral(KADRELLO_EXE))
{
    program.setProcessEnvironment(env);
    program.start(executable, {});
    if (!program.waitForStarted(10000))
        return false;
    const bool shown = findWindow(screen.display(), program.processId()).width > 0;
    QThread::msleep(1500);
    return shown;
}

}  // namespace kadrello::test
