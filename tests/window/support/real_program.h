#pragma once
// The built program started on a virtual X server, for the tests that drive or photograph its real
// window (the window test executable defines KADRELLO_EXE).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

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

// Saves what the screen of `env` shows as a PNG `file`; with a width and a height, only that much from
// the top-left corner. Whether a picture was saved.
inline bool grabScreen(const QProcessEnvironment& env, const QString& file, const QStringList& size = {})
{
    QFile::remove(file);
    QProcess grabber;
    grabber.setProcessEnvironment(env);
    grabber.start(GRAB_SCREEN_EXE, QStringList{file} + size);
    grabber.waitForFinished(20000);
    return !QImage(file).isNull();
}

// The whole screen into the build folder's screenshots as `name`, to be looked at.
inline bool photographScreen(const QProcessEnvironment& env, const QString& name)
{
    QDir().mkpath(SCREENSHOT_DIR);
    return grabScreen(env, QStringLiteral(SCREENSHOT_DIR "/") + name);
}

// The processor time `pid` has used, in seconds.
inline double processorSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Whether process `pid` fell idle within `milliseconds`: less than 0.04 s of processor time in 0.4 s.
// The window's pollers use less; a decode or a face search on any thread uses the whole 0.4 s.
inline bool waitUntilIdle(qint64 pid, int milliseconds)
{
    constexpr int kWindowMs = 400;
    for (int waited = 0; waited < milliseconds; waited += kWindowMs) {
        const double before = processorSeconds(pid);
        QThread::msleep(kWindowMs);
        if (processorSeconds(pid) - before < 0.04)
            return true;
    }
    return false;
}

// A file manager's drag of `folder` onto the program's preview: a drag source placed at the right of
// the screen is pressed on and the mouse moves over the window in steps, as a hand does. Returns once
// the mouse has let go and the source has said how the drag ended, whether the drop was taken; the
// source goes on answering the window's requests for the paths for three seconds more.
inline bool dropOntoPreview(QProcess& source, const QProcessEnvironment& env, const std::filesystem::path& folder)
{
    source.setProcessEnvironment(env);
    source.start(DRAG_SOURCE_EXE, {"--place", "1300,100,120,120", QString::fromStdString(folder.string())});
    for (int i = 0; i < 100 && !source.canReadLine(); ++i)
        source.waitForReadyRead(100);
    source.readLine();  // "ready"
    xdotool(env, {"mousemove", "1350", "150", "mousedown", "1"});
    for (const char* x : {"1250", "1100", "900", "800"}) {
        xdotool(env, {"mousemove", x, "400"});
        QThread::msleep(100);
    }
    xdotool(env, {"mouseup", "1"});
    for (int i = 0; i < 200 && !source.canReadLine(); ++i)
        source.waitForReadyRead(100);
    const QByteArray said = source.readLine().trimmed();
    return said.startsWith("dropped ") && said != "dropped 0";
}

// The same drag to its end: the drag source's exit status once the drop is over (0: the drop was
// taken), or -1 when it never ended.
inline int dragOntoPreview(const QProcessEnvironment& env, const std::filesystem::path& folder)
{
    QProcess source;
    dropOntoPreview(source, env, folder);
    if (!source.waitForFinished(20000))
        return -1;
    return source.exitCode();
}

}  // namespace kadrello::test
