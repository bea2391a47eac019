// The real program on a virtual X server, with background replacement on while the studio's back_img
// folder holds no picture: the preview's render of a dropped portrait fails for the program's own
// reason, not a model file's. Such a failure is the program's fault and goes to its error hook: the
// operator is told in the error box (photographed into the build folder), the log has it, a report goes
// out once the box is closed, and the program ends. Kept quiet instead, the old picture would stay with
// nobody told.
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

TEST(RealWindowPreview, ARenderThatFailsForTheProgramsOwnReasonIsLoggedAndReported)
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
    const auto logText = [&sandbox] { return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string(); };

    ASSERT_EQ(test::dragOntoPreview(env, photos / "A"), 0);
    const auto boxIsUp = [&] { return !test::xdotool(env, {"search", "--name", "エラー発生"}).trimmed().isEmpty(); };
    ASSERT_TRUE(test::waitUntil(boxIsUp, 30000)) << logText();
    QThread::msleep(500);  // painted
    EXPECT_TRUE(test::photographScreen(env, QStringLiteral("preview-render-failure.png")));
    EXPECT_NE(logText().find("error box エラー発生: 予期しないエラーが発生しました。プログラムを終了します。\n"
                             "no background image was chosen"),
              std::string::npos)
        << logText();
    test::xdotool(env, {"key", "Return"});
    EXPECT_TRUE(test::waitUntil([&] { return reports.someoneCalled(); }, 30000)) << logText();
    const std::string log = logText();
    EXPECT_NE(log.find("ValueError: no background image was chosen for background replacement"), std::string::npos)
        << log;
    EXPECT_TRUE(program.waitForFinished(40000)) << log;
    EXPECT_EQ(program.exitCode(), 1);

    if (program.state() != QProcess::NotRunning) {
        program.kill();
        program.waitForFinished(5000);
    }
}
