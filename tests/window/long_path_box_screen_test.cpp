// The real program on a virtual X server of 900 pixels' height, driven by real input, with a portrait
// in a folder nested about 3,800 bytes deep: its output folder can just be made, but no sheet can be
// written into it, whose path passes the system's limit. The error box that quotes both paths of some
// 4,100 bytes lies within the screen, its OK button is pressed with the mouse, the log has the whole
// path, and the program goes on. The box is photographed into the build folder.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <filesystem>
#include <map>
#include <string>

#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

const fs::path kFaces = "/usr/share/doc/libdlib19.1/examples/faces";
constexpr int kScreenWidth = 1440, kScreenHeight = 900;
// The dropped folder's own name is longer than an output folder's name may be: the output folder's
// name then takes its whole room, 247 bytes, whatever the size is called.
constexpr std::size_t kOutputNameBytes = 247;
// A sheet is written first as ".kadrello-<12 letters>.part" inside the output folder.
constexpr std::size_t kTemporaryNameBytes = 27;
constexpr std::size_t kPathLimit = 4095;

// Below `base`, a folder whose output folder's path is just within the system's limit and whose sheets'
// paths are beyond it: folders of 200 letters, then one of 250.
fs::path deepFolder(const fs::path& base)
{
    const std::string dropped(250, 'z');
    const std::size_t depth = kPathLimit - 1 - kOutputNameBytes - kTemporaryNameBytes / 2;
    fs::path folder = base;
    for (char letter = 'a'; folder.string().size() + 1 + dropped.size() < depth; ++letter) {
        const std::size_t room = depth - folder.string().size() - 1 - dropped.size() - 1;
        folder /= std::string(std::min<std::size_t>(200, std::max<std::size_t>(1, room)), letter);
    }
    return folder / dropped;
}

std::map<std::string, int> windowGeometry(const QProcessEnvironment& env, const QString& window)
{
    std::map<std::string, int> values;
    for (const QByteArray& line : test::xdotool(env, {"getwindowgeometry", "--shell", window}).split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values[line.left(equals).toStdString()] = line.mid(equals + 1).toInt();
    }
    return values;
}

}  // namespace

TEST(RealWindowRun, AnErrorBoxQuotingPathsOfFourThousandBytesStaysOnTheScreen)
{
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        !fs::exists(kFaces / "2008_001322.jpg"))
        GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
    test::TempDir photos;
    const fs::path folder = deepFolder(photos.path());
    const std::size_t outputFolderPath = folder.string().size() + 1 + kOutputNameBytes;
    ASSERT_LE(outputFolderPath, kPathLimit);
    ASSERT_GT(outputFolderPath + 1 + kTemporaryNameBytes, kPathLimit);
    fs::create_directories(folder);
    fs::copy_file(kFaces / "2008_001322.jpg", folder / "a1.jpg");

    test::VirtualScreen screen(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(screen.ready());
    test::ProgramSandbox sandbox;
    const QProcessEnvironment env = screen.environment(sandbox.environment(false));
    QProcess program;
    ASSERT_TRUE(test::startProgramWindow(program, env, screen));
    const test::WindowOnScreen window = test::findWindow(screen.display(), program.processId());
    const auto log = [&sandbox] { return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string(); };

    ASSERT_EQ(test::dragOntoPreview(env, folder), 0);
    ASSERT_TRUE(test::waitUntilIdle(program.processId(), 30000));  // the preview has loaded the portrait
    test::xdotool(env, {"mousemove", QString::number(window.x + 200), QString::number(window.y + window.height - 50),
                        "click", "1"});  // 全て切り抜き
    QString box;
    ASSERT_TRUE(test::waitUntil([&] { return !(box = test::xdotool(env, {"search", "--name", "エラー発生"}).trimmed()).isEmpty(); },
                                60000))
        << log();
    box = box.split('\n').first();
    ASSERT_TRUE(test::waitUntilIdle(program.processId(), 20000));
    EXPECT_TRUE(test::photographScreen(env, QStringLiteral("run-error-long-path-1440x900.png")));

    std::map<std::string, int> at = windowGeometry(env, box);
    EXPECT_GE(at["X"], 0);
    EXPECT_GE(at["Y"], 0);
    EXPECT_LE(at["X"] + at["WIDTH"], kScreenWidth);
    EXPECT_LE(at["Y"] + at["HEIGHT"], kScreenHeight);
    // OK sits in the box's bottom right-hand corner.
    test::xdotool(env, {"mousemove", QString::number(at["X"] + at["WIDTH"] - 45), QString::number(at["Y"] + at["HEIGHT"] - 25),
                        "click", "1"});
    EXPECT_TRUE(test::waitUntil([&] { return test::xdotool(env, {"search", "--name", "エラー発生"}).trimmed().isEmpty(); }, 10000))
        << "OK did not close the box";

    const std::string shown = log();
    const std::size_t said = shown.find("error box エラー発生: 切り取り中に予期しないエラーが発生しました。");
    ASSERT_NE(said, std::string::npos) << shown;
    const std::string boxLine = shown.substr(said, shown.find('\n', said) - said);
    EXPECT_NE(boxLine.find(folder.string() + "/" + std::string(100, 'z')), std::string::npos)
        << "the log shortened the path";
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}
