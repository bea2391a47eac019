/*
 * Starts an Xvfb server for the life of a VirtualScreen object and looks at its windows through
 * the xdotool program. The constructor picks a display number, starts the server and waits for its
 * socket; ready() then tells whether a client can connect, and environment() directs a program
 * there. findWindow polls until the program's window appears, while xdotool runs a single command.
 */
#include "virtual_screen.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace kadrello::test {
namespace fs = std::filesystem;

namespace {

// A display number that no running X server holds (no lock file), starting from one that depends on
// the process so that parallel test executables rarely meet.
int freeDisplay()
{
    // The start lies between 100 and 799: process 12345 begins at 100 + 445 = 545.
    int display = 100 + static_cast<int>(::getpid() % 700);
    while (fs::exists("/tmp/.X" + std::to_string(display) + "-lock"))
        ++display;
    return display;
}

}  // namespace

bool VirtualScreen::available()
{
    return !QStandardPaths::findExecutable("Xvfb").isEmpty();
}

VirtualScreen::VirtualScreen(int width, int height) : display_(freeDisplay())
{
    // -noreset keeps the server from resetting itself when its last client leaves, so several
    // programs can use the screen one after another.
    server_.start("Xvfb", {display(), "-screen", "0", QString("%1x%2x24").arg(width).arg(height), "-nolisten",
                           "tcp", "-noreset"});
    server_.waitForStarted(5000);
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display_);
    // A started process does not accept clients yet; the socket shows that it listens. The wait
    // ends after about 5 seconds.
    for (int i = 0; i < 100 && !fs::exists(socket); ++i)
        QThread::msleep(50);
    // A socket alone could belong to another server, so our own process must still be running too.
    ready_ = server_.state() == QProcess::Running && fs::exists(socket);
}

VirtualScreen::~VirtualScreen()
{
    server_.terminate();
    server_.waitForFinished(5000);
}

QProcessEnvironment VirtualScreen::environment(QProcessEnvironment base) const
{
    base.insert("DISPLAY", display());
    base.insert("QT_QPA_PLATFORM", "xcb");
    return base;
}

WindowOnScreen findWindow(const QString& display, qint64 pid)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QProcess search;
        search.setProcessEnvironment(env);
        search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)});
        search.waitForFinished(5000);
        // A program may have several visible windows, one id per line; the first is taken.
        const QString id = QString::fromUtf8(search.readAllStandardOutput()).split('\n').first().trimmed();
        if (!id.isEmpty()) {
            QProcess geometry;
            geometry.setProcessEnvironment(env);
            geometry.start("xdotool", {"getwindowgeometry", id});
            geometry.waitForFinished(5000);
            const QString text = QString::fromUtf8(geometry.readAllStandardOutput());
            const auto position = QRegularExpression("Position: (-?\\d+),(-?\\d+)").match(text);
            const auto size = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(text);
            // A window that closed between the two calls gives no match, and the search goes on
            // with the next attempt.
            if (position.hasMatch() && size.hasMatch())
                return {position.captured(1).toInt(), position.captured(2).toInt(), size.captured(1).toInt(),
                        size.captured(2).toInt()};
        }
        QThread::msleep(100);
    }
    return {};
}

QByteArray xdotool(const QProcessEnvironment& env, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start("xdotool", arguments);
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput().trimmed();
}

}  // namespace kadrello::test
