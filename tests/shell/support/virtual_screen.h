#pragma once
// A virtual X server (Xvfb) on a free display of its own, for tests that need a real window.
#include <QProcess>
#include <QString>

namespace kadrello::test {

class VirtualScreen {
public:
    VirtualScreen(int width, int height);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    static bool available();  // Xvfb is installed
    bool ready() const { return ready_; }
    QString display() const { return QString(":%1").arg(display_); }
    // `base` with this display and Qt's X11 platform: what a program needs to open its window here.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QProcess server_;
    int display_ = 0;
    bool ready_ = false;
};

struct WindowOnScreen {
    int x = -1, y = -1, width = -1, height = -1;
};

// Where the visible window of process `pid` is, as the X server on `display` sees it (xdotool); all
// -1 when none appeared within about ten seconds.
WindowOnScreen findWindow(const QString& display, qint64 pid);

// Runs xdotool with `arguments` in `env` (a virtual screen's environment) and returns what it printed.
QByteArray xdotool(const QProcessEnvironment& env, const QStringList& arguments);

}  // namespace kadrello::test
