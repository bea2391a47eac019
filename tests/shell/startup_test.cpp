// The start-up as a real process: what a start from a shell or from the file manager leaves behind,
// the short form, and the window that opens under a virtual X server.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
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
    std::string out, err;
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
    return {program.exitCode(), program.readAllStandardOutput().toStdString(),
            program.readAllStandardError().toStdString()};
}

// A full start from the file manager without a display of its own (Qt's offscreen platform).
void startOffscreen(QProcess& program, const ProgramSandbox& sandbox)
{
    QProcessEnvironment env = sandbox.environment(false);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(KADRELLO_EXE, {});
}

std::string logOf(const ProgramSandbox& sandbox)
{
    return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string();
}

}  // namespace

TEST(ShortForm, FromTheFileManagerWritesTheStartLinesToTheLogAndDeletesTheWindowRecord)
{
    ProgramSandbox sandbox;
    shell::writeWindowGeometry((fs::create_directories(sandbox.settings()), sandbox.settings() / "window_size"),
                               {700, 500, 60, 0});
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
    shell::writeWindowGeometry((fs::create_directories(settings), settings / "window_size"), {700, 500, 0, 0});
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

// A start whose settings folder cannot be used ends with code 1 and says, in Japanese, which folder
// and why: on standard error (the log when started from the file manager) and, with a display, in a
// message box.
TEST(UnusableSettingsFolder, EndsTheStartWithAMessageNamingTheFolder)
{
    struct Case {
        const char* name;
        bool fromShell;
        std::function<fs::path(const ProgramSandbox&)> spoil;  // returns the folder the message must name
        std::string reason;
    };
    const Case cases[] = {
        {"settings folder is a file", true,
         [](const ProgramSandbox& s) { test::writeFile(s.home() / "kadrello", "x"); return s.home() / "kadrello"; },
         "同じ名前のファイルがあります"},
        {"size-set root is a file", true,
         [](const ProgramSandbox& s) {
             test::writeFile(s.home() / "kadrello" / "トリミング設定", "x");
             return s.home() / "kadrello" / "トリミング設定";
         },
         "同じ名前のファイルがあります"},
        {"data folder above it is a file", false,
         [](const ProgramSandbox& s) {
             test::writeFile(s.settings().parent_path(), "x");
             return s.settings();
         },
         "がフォルダではありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSandbox sandbox;
        const fs::path folder = c.spoil(sandbox);
        const ProgramResult run = runProgram(sandbox, c.fromShell, {});
        EXPECT_EQ(run.exitCode, 1);
        const std::string said = c.fromShell ? run.err : test::readFile(sandbox.log());
        EXPECT_NE(said.find("カドレロを起動できません"), std::string::npos) << said;
        EXPECT_NE(said.find("フォルダ: " + folder.string() + "\n"), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    }
}

// A termination request (logout) that arrives while the settings are deployed and the window is
// built still ends the program normally, with the options saved.
TEST(Termination, ARequestDuringTheStartEndsItNormallyAndSaves)
{
    ProgramSandbox sandbox;
    QProcess program;
    startOffscreen(program, sandbox);
    ASSERT_TRUE(program.waitForStarted(10000));
    auto log = [&sandbox] { return logOf(sandbox); };
    for (int i = 0; i < 2000 && log().find("SET WINDOW SIZE IS") == std::string::npos; ++i)
        QThread::msleep(2);
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log();
    EXPECT_EQ(program.exitCode(), 0) << log();
    EXPECT_TRUE(fs::exists(sandbox.settings() / ".setting")) << log();
}

// A FIFO named like the options file holds no start: it is read as an unreadable file (defaults, one
// line in the log) and replaced by a sound file at the exit.
TEST(OptionsFileNotAFile, TheStartGoesOnWithDefaultsAndTheExitSavesAFile)
{
    ProgramSandbox sandbox;
    fs::create_directories(sandbox.settings());
    const fs::path options = sandbox.settings() / ".setting";
    ASSERT_EQ(::mkfifo(options.c_str(), 0600), 0);
    QProcess program;
    startOffscreen(program, sandbox);
    ASSERT_TRUE(program.waitForStarted(10000));
    auto log = [&sandbox] { return logOf(sandbox); };
    const std::string refusal = "partly unusable (cannot read: not a regular file)";
    for (int i = 0; i < 1000 && log().find(refusal) == std::string::npos; ++i)
        QThread::msleep(10);
    const bool refused = log().find(refusal) != std::string::npos;
    EXPECT_TRUE(refused) << log();
    if (!refused) {  // a start waiting on the FIFO is let go, so that it can end
        const int writer = ::open(options.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << log();
    EXPECT_TRUE(fs::is_regular_file(options)) << log();
    EXPECT_FALSE(fs::exists(sandbox.settings() / ".setting.bad"));
}

class FullForm : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed for a real window";
    }

    // A start from the file manager on the virtual screen.
    static QProcessEnvironment onScreen(const test::VirtualScreen& screen, const ProgramSandbox& sandbox)
    {
        return screen.environment(sandbox.environment(false));
    }
    static void start(QProcess& program, const QProcessEnvironment& env)
    {
        program.setProcessEnvironment(env);
        program.start(KADRELLO_EXE, {});
        EXPECT_TRUE(program.waitForStarted(10000));
    }

    // Starts the program on the screen, reads its window, then ends it as a logout would.
    WindowOnScreen openWindow(const test::VirtualScreen& screen, const ProgramSandbox& sandbox, std::string* log)
    {
        QProcess program;
        start(program, onScreen(screen, sandbox));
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

// With a display, the operator sees the reason in a message box; the start ends once it is closed.
TEST_F(FullForm, AnUnusableSettingsFolderIsExplainedInAMessageBox)
{
    test::VirtualScreen screen(1024, 768);
    ASSERT_TRUE(screen.ready());
    ProgramSandbox sandbox;
    fs::create_directories(sandbox.settings());
    test::writeFile(sandbox.settings() / "トリミング設定", "x");
    const QProcessEnvironment env = onScreen(screen, sandbox);
    QProcess program;
    start(program, env);
    const WindowOnScreen box = findWindow(screen.display(), program.processId());
    EXPECT_GT(box.width, 0) << "no message box";
    QThread::msleep(300);  // painted
    QProcess grab;
    grab.setProcessEnvironment(env);
    fs::create_directories(SCREENSHOT_DIR);
    const QString screenshot = QString(SCREENSHOT_DIR) + "/unusable-settings-folder.png";
    grab.start(GRAB_SCREEN_EXE, {screenshot});
    EXPECT_TRUE(grab.waitForFinished(10000));
    EXPECT_EQ(grab.exitCode(), 0);
    EXPECT_FALSE(program.waitForFinished(200)) << "the start waits for the operator";

    QProcess key;
    key.setProcessEnvironment(env);
    key.start("xdotool", {"key", "--clearmodifiers", "Return"});
    key.waitForFinished(5000);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 1);
    const std::string log = test::readFile(sandbox.log());
    EXPECT_NE(log.find("フォルダ: " + (sandbox.settings() / "トリミング設定").string()), std::string::npos) << log;
}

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

// A record larger than the screen, or reaching past its edge, opens within the screen, with a log
// line; one of a hundred thousand pixels a side once ended the start in a segmentation fault.
TEST_F(FullForm, ASavedGeometryBeyondTheScreenOpensWithinIt)
{
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    struct Case { shell::WindowGeometry saved; WindowOnScreen opens; };
    const Case cases[] = {
        {{100000, 100000, 0, 0}, {0, 0, 1440, 900}},
        {{5000, 3000, 0, 0}, {0, 0, 1440, 900}},
        {{1000, 700, 500, 1000}, {440, 200, 1000, 700}},
    };
    for (const Case& c : cases) {
        ProgramSandbox sandbox;
        fs::create_directories(sandbox.settings());
        shell::writeWindowGeometry(sandbox.settings() / "window_size", c.saved);
        std::string log;
        const WindowOnScreen window = openWindow(screen, sandbox, &log);
        EXPECT_EQ(window.x, c.opens.x) << log;
        EXPECT_EQ(window.y, c.opens.y) << log;
        EXPECT_EQ(window.width, c.opens.width) << log;
        EXPECT_EQ(window.height, c.opens.height) << log;
        EXPECT_NE(log.find("window_size fitted to the screen"), std::string::npos) << log;
    }
}
