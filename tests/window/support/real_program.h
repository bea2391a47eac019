#pragma once
// The built program started on a virtual X server, for the tests that drive or photograph its real
// window (the window test executable defines KADRELLO_EXE).
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <filesystem>
#include <functional>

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

// Whether `done` came true within `milliseconds`, looking every 20 ms.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (done())
            return true;
        QThread::msleep(20);
    }
    return done();
}

// A file manager's drag of `folder` onto the program's preview: a drag source placed at the right of
// the screen is pressed on and the mouse moves over the window in steps, as a hand does. Returns the
// drag source's exit status once the drop is over (0: the drop was taken), or -1 when it never ended.
inline int dragOntoPreview(const QProcessEnvironment& env, const std::filesystem::path& folder)
{
    QProcess source;
    source.setProcessEnvironment(env);
    source.start(DRAG_SOURCE_EXE, {"--place", "1300,100,120,120", QString::fromStdString(folder.string())});
    for (int i = 0; i < 100 && !source.canReadLine(); ++i)
        source.waitForReadyRead(100);
    xdotool(env, {"mousemove", "1350", "150", "mousedown", "1"});
    for (const char* x : {"1250", "1100", "900", "800"}) {
        xdotool(env, {"mousemove", x, "400"});
        QThread::msleep(100);
    }
    xdotool(env, {"mouseup", "1"});
    if (!source.waitForFinished(20000))
        return -1;
    return source.exitCode();
}

}  // namespace kadrello::test
