// The start-up as a real process: what a start from a shell or from the file manager leaves behind,
// the short form, and the window that opens under a virtual X server.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include "shell/startup_rules.h"
#include "shell/support/virtual_screen.h"
#include "support/program_run.h"
#include "support/test_support.h"

using namespace kadrello;
using test::findWindow;
using test::ProgramSandbox;
using test::WindowOnScreen;
namespace fs = std::filesystem;

namespace {

struct ProgramResult {
    int exitCode = -1;
    std::string out;
};

ProgramResult runProgram(const ProgramSandbox& sandbox, bool fromShell, const QStringList& arguments)
{
    QProcess program;
    QProcessEnvironment env = sandbox.environment(fromShell);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QString::fromStdString(sandbox.home().string()));
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(KADRELLO_EXE, arguments);
    EXPECT_TRUE(program.waitForFinished(30000));
    return {program.exitCode(), program.readAllStandardOutput().toStdString()};
}

}  // namespace

TEST(ShortForm, FromTheFileManagerWritesTheStartLinesToTheLogAndDeletesTheWindowRecord)
{
    ProgramSandbox sandbox;
    shell::writeWindowGeometry((fs::create_directories(sandbox.settings()), sandbox.settings() / "window_size"),
                               {1000, 700, 60, 0});
    const ProgramResult run = runProgram(sandbox, false, {"--any"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::readFile(sandbox.log()), "MY VERSION: 2.7.3\nMONITOR SIZE: 800 800 False\n");
    EXPECT_FALSE(fs::exists(sandbox.settings() / "window_size"));
    EXPECT_TRUE(fs::is_empty(sandbox.settings())) << "the short form deploys nothing";
}

TEST(ShortForm, FromAShellPrintsToTheTerminalAndLeavesTheLogEmpty)
{
    ProgramSandbox sandbox;
    test::writeFile(sandbox.log(), "old content");
    const fs::path settings = sandbox.home() / "kadrello";
    shell::writeWindowGeometry((fs::create_directories(settings), settings / "window_size"), {1000, 700, 0, 0});
    const ProgramResult run = runProgram(sandbox, true, {"x"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "MY VERSION: 2.7.3\nMONITOR SIZE: 800 800 False\n");
    EXPECT_EQ(test::readFile(sandbox.log()), "");
    EXPECT_FALSE(fs::exists(settings / "window_size"));
}

TEST(ShortForm, ADamagedWindowRecordIsLoggedAndDeletedSoTheNextStartIsClean)
{
    ProgramSandbox sandbox;
    fs::create_directories(sandbox.settings());
    test::writeFile(sandbox.settings() / "window_size", "\x80\x04garbage");
    EXPECT_EQ(runProgram(sandbox, false, {"x"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(sandbox.settings() / "window_size"));
    const std::string log = test::readFile(sandbox.log());
    EXPECT_NE(log.find("window_size ignored"), std::string::npos) << log;
}

TEST(ShortForm, StartsWithoutALogWhenTheTemporaryFolderIsUnusable)
{
    ProgramSandbox sandbox;
    // Another user's (or a planted) entry where the private folder would be.
    fs::create_symlink("/", sandbox.tmp() / ("kadrello-" + std::to_string(::getuid())));
    EXPECT_EQ(runProgram(sandbox, false, {"x"}).exitCode, 0);
}

class FullForm : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed for a real window";
    }

    // Starts the program on the screen, reads its window, then ends it as a logout would.
    WindowOnScreen openWindow(const test::VirtualScreen& screen, const ProgramSandbox& sandbox, std::string* log)
    {
        QProcess program;
        QProcessEnvironment env = sandbox.environment(false);
        env.insert("DISPLAY", screen.display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        program.setProcessEnvironment(env);
        program.start(KADRELLO_EXE, {});
        EXPECT_TRUE(program.waitForStarted(10000));
        const WindowOnScreen window = findWindow(screen.display(), program.processId());
        windowRecordDuringRun_ = fs::exists(sandbox.settings() / "window_size");
        program.terminate();
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        *log = test::readFile(sandbox.log());
        return window;
    }

    bool windowRecordDuringRun_ = true;
};

TEST_F(FullForm, OpensTheWindowThatTheScreenSizeChooses)
{
    struct Case { int screenW, screenH, windowW, windowH; };
    for (const Case c : {Case{1366, 768, 800, 533}, Case{1440, 900, 1200, 800}}) {
        test::VirtualScreen screen(c.screenW, c.screenH);
        ASSERT_TRUE(screen.ready());
        ProgramSandbox sandbox;
        std::string log;
        const WindowOnScreen window = openWindow(screen, sandbox, &log);
        EXPECT_EQ(window.width, c.windowW);
        EXPECT_EQ(window.height, c.windowH);
        EXPECT_NE(log.find("MONITOR SIZE: " + std::to_string(c.screenW) + " " + std::to_string(c.screenH) + " False"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("SET WINDOW SIZE IS  " + std::to_string(c.windowW) + " " + std::to_string(c.windowH) +
                           " False False"),
                  std::string::npos)
            << log;
    }
}

TEST_F(FullForm, ASavedGeometryReplacesSizeAndPositionForOneStart)
{
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    ProgramSandbox sandbox;
    fs::create_directories(sandbox.settings());
    shell::writeWindowGeometry(sandbox.settings() / "window_size", {1000, 700, 60, 0});
    std::string log;
    const WindowOnScreen window = openWindow(screen, sandbox, &log);
    EXPECT_EQ(window.width, 1000);
    EXPECT_EQ(window.height, 700);
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 60);
    EXPECT_FALSE(windowRecordDuringRun_) << "the record serves one start only";
    EXPECT_NE(log.find("SET WINDOW SIZE IS  1000 700 0 60"), std::string::npos) << log;
}
