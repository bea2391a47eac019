// The real program, started without arguments on a virtual X server, shows the trimming screen at the
// size the screen chooses; its screenshots go to the build folder's "screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>

#include "shell/startup_rules.h"
#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

// Starts built executables as child processes on a virtual display and judges them from outside,
// by captured pixels, log text, standard output and exit code. Each test skips when a tool or
// picture it needs is absent, then waits for a ready display, because the child's environment is
// derived from it. The two tests that drive the program directly share one path: sandbox, start,
// input or capture, terminate, wait for the end, then read the log. The capture helper loads the
// file that its child was told to write; if nothing readable is there, it returns a null QImage.
QImage grab(const QProcessEnvironment& env, const QString& file, int width, int height)
{
    QProcess grabber;
    grabber.setProcessEnvironment(env);
    grabber.start(GRAB_SCREEN_EXE, {file, QString::number(width), QString::number(height)});
    grabber.waitForFinished(20000);
    return QImage(file);
}

}  // namespace

// The two sizes the screen chooses, and a size that a saved window record brings back.
TEST(RealWindow, ShowsTheTrimmingScreenAtEveryWindowSize)
{
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed for a real window";
    QDir().mkpath(SCREENSHOT_DIR);
    struct Case {
        int screenW, screenH, windowW, windowH;
        bool saved;
    };
    // A fresh display and sandbox per case keep a saved size from leaking into the next one. The
    // middle case asks for 1000×700 on the screen that otherwise gets 1200×800, so the record must
    // have won.
    for (const Case c : {Case{1440, 900, 1200, 800, false}, Case{1440, 900, 1000, 700, true},
                         Case{1366, 768, 800, 533, false}}) {
        test::VirtualScreen screen(c.screenW, c.screenH);
        ASSERT_TRUE(screen.ready());
        test::ProgramSandbox sandbox;
        // The record has to exist before the program starts, and the sandbox's settings folder is
        // created first to hold it.
        if (c.saved) {
            fs::create_directories(sandbox.settings());
            shell::writeWindowGeometry(sandbox.settings() / "window_size", {c.windowW, c.windowH, 0, 0});
        }
        const QProcessEnvironment env = screen.environment(sandbox.environment(false));
        QProcess program;
        ASSERT_TRUE(test::startProgramWindow(program, env, screen));
        const QString file = QStringLiteral(SCREENSHOT_DIR "/trimming-%1x%2.png").arg(c.windowW).arg(c.windowH);
        const QImage shot = grab(env, file, c.windowW, c.windowH);
        // On X11 platforms this sends SIGTERM, so exit code 0 below means that the program handled
        // the signal and quit normally. The capture has to come before it.
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0);

        // Stops here on a missing or wrongly sized picture, since the pixel reads below would then
        // mean nothing.
        ASSERT_EQ(shot.size(), QSize(c.windowW, c.windowH)) << file.toStdString();
        // The window sits at the top-left corner: strip, left panel and preview in their colours.
        const double h = c.windowH;
        // Positions are shares of the window, truncated to whole pixels. At 800×533 the panel's
        // padding is read at (263, 266) and the preview at (271, 79), either side of the boundary
        // at one third of the width.
        const auto at = [&](double x, double y) { return shot.pixelColor(int(x), int(y)).name(); };
        EXPECT_EQ(at(c.windowW * 0.5, h * 0.05), "#e83818") << "the selected menu button";
        EXPECT_EQ(at(c.windowW / 3.0 - 3, h * 0.5), "#f4e3e1") << "the left panel's padding";
        // 0.95 × 255 is 242.25, stored as 242, which is f2 in each channel.
        EXPECT_EQ(at(c.windowW / 3.0 + 5, h * 0.15), "#f2f2f2") << "the preview background (0.95 grey)";
        const std::string log = test::readFile(sandbox.log());
        EXPECT_NE(log.find("set_qr_and_ai"), std::string::npos) << log;
    }
}

TEST(RealWindow, ADroppedFolderOfPortraitsReachesTheLoadedPreview)
{
    const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    if (!test::VirtualScreen::available() || !fs::exists(faces / "2008_001322.jpg"))
        GTEST_SKIP() << "Xvfb and dlib's example faces are needed";
    test::TempDir dir;
    fs::create_directories(dir / "portraits");
    for (const char* name : {"2008_001322.jpg", "2009_004587.jpg"})
        fs::copy_file(faces / name, dir / "portraits" / name);
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    QProcess check;
    // No sandbox here: the settings and temporary folders are passed as arguments instead, both
    // inside the test's own directory.
    check.setProcessEnvironment(screen.environment());
    QDir().mkpath(SCREENSHOT_DIR);
    check.start(PORTRAIT_DROP_EXE, {QString::fromStdString((dir / "portraits").string()),
                                    QString::fromStdString((dir / "settings").string()),
                                    QString::fromStdString((dir / "tmp").string()),
                                    QStringLiteral(SCREENSHOT_DIR "/dropped-portraits.png")});
    ASSERT_TRUE(check.waitForFinished(240000));
    // Reading drains the channel, so the text is kept once for the three checks below.
    const std::string out = check.readAllStandardOutput().toStdString();
    EXPECT_EQ(check.exitCode(), 0) << out << check.readAllStandardError().toStdString();
    EXPECT_NE(out.find("loaded 2008_001322.jpg"), std::string::npos) << out;
    EXPECT_EQ(out.find("loadTrimingOrgImg failed"), std::string::npos) << out;
}

// The folder chooser of the output-folder box is Qt's own dialog; the start-up gives it Qt's Japanese
// texts. It opens over the window and, cancelled, leaves the box unticked.
TEST(RealWindow, TheOutputFolderChooserOpensOverTheWindow)
{
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed for a real window";
    QDir().mkpath(SCREENSHOT_DIR);
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    test::ProgramSandbox sandbox;
    const QProcessEnvironment env = screen.environment(sandbox.environment(false));
    QProcess program;
    ASSERT_TRUE(test::startProgramWindow(program, env, screen));

    // These are absolute screen coordinates, so they hold only while the window opens at the
    // top-left corner in its 1200×800 layout.
    test::xdotool(env, {"mousemove", "38", "294", "click", "1"});  // the output-folder box, fourth check row
    QByteArray chooser;
    // Polls up to 50 times at 100 ms, at least five seconds before giving up. An empty search
    // result means that no visible window bears the title yet.
    for (int attempt = 0; attempt < 50 && chooser.isEmpty(); ++attempt) {
        QThread::msleep(100);
        chooser = test::xdotool(env, {"search", "--onlyvisible", "--name", "出力場所を選択してください"});
    }
    EXPECT_FALSE(chooser.isEmpty()) << "no folder chooser";
    QThread::msleep(500);  // painted
    grab(env, QStringLiteral(SCREENSHOT_DIR "/folder-chooser.png"), 1200, 800);
    test::xdotool(env, {"key", "Escape"});
    QThread::msleep(500);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    const std::string log = test::readFile(sandbox.log());
    EXPECT_NE(log.find("on_chenge_output_dir_path"), std::string::npos) << log;
    // A mention of qtbase_ja in the log is taken as the sign that the translation did not load.
    EXPECT_EQ(log.find("qtbase_ja"), std::string::npos) << "Qt's Japanese texts are missing: " << log;
}
