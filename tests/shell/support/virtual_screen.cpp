#include "virtual_screen.h"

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
    server_.start("Xvfb", {display(), "-screen", "0", QString("%1x%2x24").arg(width).arg(height), "-nolisten",
                           "tcp", "-noreset"});
    server_.waitForStarted(5000);
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display_);
    for (int i = 0; i < 100 && !fs::exists(socket); ++i)
        QThread::msleep(50);
    ready_ = server_.state() == QProcess::Running && fs::exists(socket);
}

VirtualScreen::~VirtualScreen()
{
    server_.terminate();
    server_.waitForFinished(5000);
}

}  // namespace kadrello::test
