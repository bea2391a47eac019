// The real program on a virtual X server, driven by real input: a folder of two portraits and a text
// file named .jpg is dragged in from another program and run with 全て切り抜き. The run stops at the
// file with the refusal box (photographed into the build folder), the log has the reader's reason but
// no call stack, and no report goes out, although a report address is set.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"
#include "window/support/report_catcher.h"

namespace fs = std::filesystem;
using namespace kadrello;

TEST(RealWindowRun, AnUnreadablePhotographStopsTheRunWithARefusalAndNoReport)
{
    const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        !fs::exists(faces / "2008_001322.jpg"))
        GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
    test::TempDir photos;
    fs::create_directories(photos / "A");
    fs::copy_file(faces / "2008_001322.jpg", photos / "A" / "a1.jpg");
    fs::copy_file(faces / "2009_004587.jpg", photos / "A" / "a2.jpg");
    test::writeFile(photos / "A" / "a3.jpg", "a text file, not a photograph\n");

    const test::ReportCatcher reports;
    ASSERT_GT(reports.port(), 0);
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    test::ProgramSandbox sandbox;
    QProcessEnvironment env = screen.environment(sandbox.environment(false));
    env.insert("KADRELLO_REPORT_URL", QStringLiteral("https://127.0.0.1:%1/report").arg(reports.port()));
    QProcess program;
    ASSERT_TRUE(test::startProgramWindow(program, env, screen));
    const test::WindowOnScreen window = test::findWindow(screen.display(), program.processId());
    const auto logText = [&sandbox] { return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string(); };

    // A file manager's drag of the folder onto the preview.
    ASSERT_EQ(test::dragOntoPreview(env, photos / "A"), 0);
    QThread::msleep(6000);  // the preview loads the first portrait

    // 全て切り抜き, at the bottom of the left panel.
    test::xdotool(env, {"mousemove", QString::number(window.x + 200), QString::number(window.y + window.height - 50),
                        "click", "1"});
    ASSERT_TRUE(test::waitUntil([&] { return logText().find("cutDo 0") != std::string::npos; }, 10000)) << logText();
    const auto boxIsUp = [&] { return !test::xdotool(env, {"search", "--name", "エラー発生"}).trimmed().isEmpty(); };
    ASSERT_TRUE(test::waitUntil(boxIsUp, 60000)) << logText();
    QThread::msleep(500);  // painted
    QDir().mkpath(SCREENSHOT_DIR);
    const QString shot = QStringLiteral(SCREENSHOT_DIR "/run-unreadable-photograph.png");
    QFile::remove(shot);
    QProcess grabber;
    grabber.setProcessEnvironment(env);
    grabber.start(GRAB_SCREEN_EXE, {shot});
    grabber.waitForFinished(20000);
    EXPECT_FALSE(QImage(shot).isNull());

    test::xdotool(env, {"key", "Return"});
    const std::string refusal = "フォルダ「A」の画像「a3.jpg」を読み込めないため、ここで切り抜きを中止しました"
                                "（それまでに2枚を切り抜きました）。画像ファイルを確かめてから実行してください。\n"
                                "cannot read image file \"" +
                                (photos / "A" / "a3.jpg").string() + "\": ";
    ASSERT_TRUE(test::waitUntil([&] { return logText().find(refusal) != std::string::npos; }, 10000)) << logText();
    QThread::msleep(2000);  // long enough for a report to have gone out
    const std::string log = logText();
    EXPECT_EQ(log.find("\n  "), std::string::npos) << "a call stack in the log:\n" << log;
    EXPECT_FALSE(reports.someoneCalled());
    EXPECT_FALSE(boxIsUp());

    std::vector<std::string> sheets;
    for (const auto& entry : fs::directory_iterator(photos / "A"))
        if (entry.is_directory())
            for (const auto& sheet : fs::directory_iterator(entry.path()))
                sheets.push_back(sheet.path().filename().string());
    std::sort(sheets.begin(), sheets.end());
    EXPECT_EQ(sheets, (std::vector<std::string>{"a1.jpg", "a2.jpg"}));

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}
