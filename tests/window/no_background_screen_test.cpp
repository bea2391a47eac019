// The real program on a virtual X server, with background replacement on while the studio's back_img
// folder holds no picture. The studio's folder, not the program, is at fault: the preview of a dropped
// portrait says on the panel that there is no background image (photographed into the build folder),
// 全て切り抜き is refused with a box that says so before any folder is made, nothing is reported, and the
// program goes on.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <string>

#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"
#include "window/support/report_catcher.h"

namespace fs = std::filesystem;
using namespace kadrello;

TEST(RealWindowPreview, BackgroundReplacementWithoutABackgroundImageIsNamedAndTheProgramGoesOn)
{
    const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        !fs::exists(faces / "2008_001322.jpg"))
        GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
    test::TempDir photos;
    fs::create_directories(photos / "A");
    fs::copy_file(faces / "2008_001322.jpg", photos / "A" / "a1.jpg");

    test::ProgramSandbox sandbox;
    // A back_img folder with a visible entry is the studio's and is not filled from the stock archive.
    test::writeFile(sandbox.settings() / "back_img" / "readme.txt", "our backgrounds are on the server\n");
    test::writeFile(sandbox.settings() / ".setting", R"({"delbg_check_state": "down"})");

    const test::ReportCatcher reports;
    ASSERT_GT(reports.port(), 0);
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    QProcessEnvironment env = screen.environment(sandbox.environment(false));
    env.insert("KADRELLO_REPORT_URL", QStringLiteral("https://127.0.0.1:%1/report").arg(reports.port()));
    QProcess program;
    ASSERT_TRUE(test::startProgramWindow(program, env, screen));
    const test::WindowOnScreen window = test::findWindow(screen.display(), program.processId());
    const auto logText = [&sandbox] { return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string(); };

    ASSERT_EQ(test::dragOntoPreview(env, photos / "A"), 0);
    ASSERT_TRUE(test::waitUntil([&] { return logText().find("make_cut_img refused: no background image") != std::string::npos; },
                                30000))
        << logText();
    ASSERT_TRUE(test::waitUntilIdle(program.processId(), 30000)) << logText();
    EXPECT_TRUE(test::photographScreen(env, QStringLiteral("preview-no-background.png")));

    // 全て切り抜き: the refusal's box, closed with its OK.
    test::xdotool(env, {"mousemove", QString::number(window.x + window.width / 6),
                        QString::number(window.y + window.height - 50), "click", "1"});
    const auto boxIsUp = [&] { return !test::xdotool(env, {"search", "--name", "エラー発生"}).trimmed().isEmpty(); };
    ASSERT_TRUE(test::waitUntil(boxIsUp, 30000)) << logText();
    QThread::msleep(500);  // painted
    EXPECT_TRUE(test::photographScreen(env, QStringLiteral("run-no-background.png")));
    test::xdotool(env, {"key", "Return"});
    ASSERT_TRUE(test::waitUntil([&] { return !boxIsUp(); }, 10000)) << logText();

    const std::string log = logText();
    EXPECT_NE(log.find("run refused: 簡易背景変更の背景画像がありません。"), std::string::npos) << log;
    EXPECT_EQ(std::distance(fs::directory_iterator(photos / "A"), fs::directory_iterator()), 1) << "a folder was made";
    EXPECT_EQ(log.find("予期しないエラー"), std::string::npos) << log;
    EXPECT_FALSE(reports.someoneCalled());
    EXPECT_EQ(program.state(), QProcess::Running);
    program.terminate();
    if (!program.waitForFinished(20000))
        program.kill();
    program.waitForFinished(5000);
}
