// The window on a real X display (started by the test on a virtual screen): one folder shown on a basic
// size, then the right arrow is held down through the X server for `holdMs`, so that the server's own
// auto-repeat runs, and let go; then ctrl+q. Prints what the window saw and did, one "name value" per
// line, and exits 0 when ctrl+q ended the event loop.
// key_repeat_probe <holdMs> <screenshot.png>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/ui/root_widget.h"

using namespace kadrello;

namespace {

// Counts the key events of the window, the keyboard's own repeats apart.
class KeyCounter : public QObject {
public:
    int presses = 0, repeats = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every key event reaches the toolkit's window object first, and only once.
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            auto* key = static_cast<QKeyEvent*>(event);
            (key->isAutoRepeat() ? repeats : presses) += 1;
        }
        return false;
    }
};

bool xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start("xdotool", arguments);
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    QApplication application(argc, argv);
    const int holdMs = std::atoi(argv[1]);
    test::WindowFixture fixture;
    window::RootWidget& root = fixture.start();
    test::loadFolder(root, "A", {"a1.jpg"});
    root.on_mode();
    QElapsedTimer ready;
    ready.start();
    while ((root.startOkCnt < 3 || !root.cutpage_is_init_finished) && ready.elapsed() < 20000)
        QTest::qWait(20);
    root.window()->activateWindow();
    if (!QTest::qWaitForWindowActive(root.window()))
        return 3;
    KeyCounter counter;
    application.installEventFilter(&counter);

    test::StdoutCapture printed;
    if (!xdotool({"keydown", "Right"}))
        return 4;
    QTest::qWait(holdMs);
    const bool heldThroughout = root.pressed_keys == std::set<std::string>{"right"} && root.is_key_down;
    if (!xdotool({"keyup", "Right"}))
        return 4;
    QTest::qWait(100);
    const PhotoParam& record = root.cut_param->param["A"]["a1.jpg"][root.cut_param->output];
    const double yokoAtRelease = record.yoko;
    QTest::qWait(300);
    const std::string log = printed.finish();
    root.window()->grab().save(QString::fromLocal8Bit(argv[2]));

    auto count = [&log](const std::string& line) {
        int n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    std::printf("presses %d\nrepeats %d\nheld %d\nkd_start %d\nkd_end %d\nyoko %.6f\nyoko_later %.6f\n"
                "keys_left %zu\ntimer %d\n",
                counter.presses, counter.repeats, heldThroughout ? 1 : 0, count("KD start"), count("KD end"),
                yokoAtRelease, record.yoko, root.pressed_keys.size(), root.clock().pending("keydownMove"));
    std::fflush(stdout);

    // ctrl+q ends the event loop; the program then ends the ordinary way.
    QTimer::singleShot(0, [] { xdotool({"key", "ctrl+q"}); });
    QTimer::singleShot(10000, [] { std::printf("still running after ctrl+q\n"); QCoreApplication::exit(5); });
    return QApplication::exec();
}
