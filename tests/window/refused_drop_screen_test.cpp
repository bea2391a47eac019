// A real drag from another program onto the real window under a virtual X server: while a popup is open
// the drop is refused, and the drag source is told so; once the popup is closed the same drag is taken.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>

#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

struct DragResult {
    int exitCode = -1;
    std::string said;
};

// Drags `folder` from a drag source beside the window to the middle of the preview and lets go.
DragResult dragOntoTheWindow(const QProcessEnvironment& env, const fs::path& folder)
{
    QProcess source;
    source.setProcessEnvironment(env);
    source.start(DRAG_SOURCE_EXE, {"--place", "1250,100,120,120", QString::fromStdString(folder.string())});
    for (int i = 0; i < 100 && !source.canReadLine(); ++i)
        source.waitForReadyRead(100);
    test::xdotool(env, {"mousemove", "1300", "150", "mousedown", "1"});
    for (const char* x : {"1250", "1150", "1000", "900", "800"}) {
        test::xdotool(env, {"mousemove", x, "400"});
        QThread::msleep(100);
    }
    test::xdotool(env, {"mouseup", "1"});
    source.waitForFinished(20000);
    return {source.exitCode(), source.readAllStandardOutput().toStdString()};
}

}  // namespace

TEST(RealDrop, ADropDuringAPopupIsRefusedToTheDragSource)
{
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed for a real drag";
    test::TempDir photos;
    fs::create_directories(photos / "A");
    test::writeFile(photos / "A" / "a.jpg", "never read before the drop is taken");
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    test::ProgramSandbox sandbox;
    const QProcessEnvironment env = screen.environment(sandbox.environment(false));
    QProcess program;
    ASSERT_TRUE(test::startProgramWindow(program, env, screen));

    // The AI-selection notice: choose "AI証明(1枚)" in the selector at the left of the third row.
    test::xdotool(env, {"mousemove", "90", "209", "click", "1"});
    QThread::msleep(500);
    test::xdotool(env, {"key", "Down", "Down", "Return"});
    const auto logged = [&sandbox](const char* line) {
        return fs::exists(sandbox.log()) && test::readFile(sandbox.log()).find(line) != std::string::npos;
    };
    for (int i = 0; i < 50 && !logged("on_ai_select"); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(logged("on_ai_select")) << "the notice did not open";
    QThread::msleep(300);  // painted
    const DragResult refused = dragOntoTheWindow(env, photos / "A");
    EXPECT_EQ(refused.exitCode, 1) << refused.said;
    EXPECT_NE(refused.said.find("dropped 0"), std::string::npos) << refused.said;  // Qt::IgnoreAction

    test::xdotool(env, {"mousemove", "363", "557", "click", "1"});  // the notice's "QR無し"
    QThread::msleep(500);
    const DragResult taken = dragOntoTheWindow(env, photos / "A");
    EXPECT_EQ(taken.exitCode, 0) << taken.said;

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_TRUE(logged("closeNotice"));
}
