// The real program on a virtual X server with a settings folder edited by hand, as a studio would: the
// program is started once to deploy its settings and ended, one file is edited, and it is started
// again; two portraits are dragged in and run with 全て切り抜き. Each value that the program cannot use
// ends plainly: the sheets are written (carrying the resolution the selector shows) with a log line
// naming the value that was replaced, or the run's box or the file's popup says what is wrong. The
// window never vanishes and no unexpected-error box opens. The screen is photographed into the build
// folder, one picture per row.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/persisted_options.h"
#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

const fs::path kFaces = "/usr/share/doc/libdlib19.1/examples/faces";
const std::string kSizeName = "パスポート・マイナンバーカード 35×45";
constexpr int kQuietMs = 30000;

enum class Ending {
    Sheets,          // the run writes its sheets
    TooLargeBox,     // the run refuses the size in its box
    SettingsPopup,   // the start stops at the settings popup
};

struct EditedSetting {
    const char* name;
    std::function<void(const fs::path& settings)> edit;
    Ending ending;
    std::string logLine;  // what the log must say about the value
    int sheetDpi;         // the resolution the written sheets carry
};

void PrintTo(const EditedSetting& setting, std::ostream* out) { *out << setting.name; }

// A row placed first in the basic-size table, so that it is the size selected at start. The table is
// Shift_JIS; the row is ASCII.
void addFirstBasicSize(const fs::path& settings, const std::string& row)
{
    const fs::path table = settings / "トリミング設定" / "基本設定" / "基本サイズ.csv";
    std::string bytes = test::readFile(table);
    bytes.insert(bytes.find("\r\n") + 2, row + "\r\n");
    test::writeFile(table, bytes);
}

void editOptions(const fs::path& settings, const std::function<void(shell::OrderedJson&)>& edit)
{
    shell::OrderedJson record = shell::OrderedJson::parse(test::readFile(settings / ".setting"));
    edit(record);
    shell::writeOptionsFile(settings / ".setting", record);
}

// The JFIF header's resolution in dots per inch, or nothing when the file has none in that unit.
std::optional<int> jfifDpi(const std::string& jpeg)
{
    if (jpeg.size() < 18 || jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0 || jpeg[13] != 1)
        return std::nullopt;
    return (static_cast<unsigned char>(jpeg[14]) << 8) | static_cast<unsigned char>(jpeg[15]);
}

class RealWindowSettings : public ::testing::TestWithParam<EditedSetting> {
protected:
    void SetUp() override
    {
        if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
            !fs::exists(kFaces / "2008_001322.jpg"))
            GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
        folder_ = photos_ / "A";
        fs::create_directories(folder_);
        fs::copy_file(kFaces / "2008_001322.jpg", folder_ / "a1.jpg");
        fs::copy_file(kFaces / "2009_004587.jpg", folder_ / "a2.jpg");
        screen_.emplace(1440, 900);
        ASSERT_TRUE(screen_->ready());
        env_ = screen_->environment(sandbox_.environment(false));
    }

    void TearDown() override
    {
        if (program_.state() != QProcess::NotRunning) {
            program_.terminate();
            program_.waitForFinished(20000);
        }
    }

    std::string log() const { return fs::exists(sandbox_.log()) ? test::readFile(sandbox_.log()) : std::string(); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    bool boxIsUp(const char* title) const { return !test::xdotool(env_, {"search", "--name", title}).trimmed().isEmpty(); }
    // Looks at the process itself: its state is known only once its end has been waited for.
    bool running() { return program_.state() == QProcess::Running && !program_.waitForFinished(100); }

    void click(double xShare, double yShare)
    {
        test::xdotool(env_, {"mousemove", QString::number(window_.x + static_cast<int>(window_.width * xShare)),
                             QString::number(window_.y + static_cast<int>(window_.height * yShare)), "click", "1"});
    }

    // The first start deploys the settings folder and, ended as at a logout, saves the options.
    void deployTheSettings()
    {
        QProcess first;
        ASSERT_TRUE(test::startProgramWindow(first, env_, *screen_));
        first.terminate();
        ASSERT_TRUE(first.waitForFinished(20000));
        ASSERT_TRUE(fs::exists(sandbox_.settings() / ".setting"));
    }

    std::vector<fs::path> sheets() const
    {
        std::vector<fs::path> written;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.is_directory())
                for (const auto& sheet : fs::directory_iterator(entry.path()))
                    written.push_back(sheet.path());
        return written;
    }

    test::TempDir photos_;
    fs::path folder_;
    test::ProgramSandbox sandbox_;
    std::optional<test::VirtualScreen> screen_;
    QProcessEnvironment env_;
    test::WindowOnScreen window_;
    QProcess program_;
};

TEST_P(RealWindowSettings, AValueTheProgramCannotUseEndsPlainly)
{
    const EditedSetting& setting = GetParam();
    deployTheSettings();
    setting.edit(sandbox_.settings());
    ASSERT_TRUE(test::startProgramWindow(program_, env_, *screen_));
    window_ = test::findWindow(screen_->display(), program_.processId());

    if (setting.ending == Ending::SettingsPopup) {
        ASSERT_TRUE(test::waitUntil([&] { return logHas(setting.logLine); }, 10000)) << log();
        // No file manager runs here: the box saying so stands over the popup until it is answered.
        if (test::waitUntil([&] { return boxIsUp("フォルダを開けません"); }, 5000))
            test::xdotool(env_, {"key", "Return"});
        QThread::msleep(1500);
        EXPECT_TRUE(test::photographScreen(env_, QStringLiteral("settings-%1.png").arg(setting.name)));
        EXPECT_TRUE(running()) << log();
        EXPECT_FALSE(boxIsUp("エラー発生")) << log();
        return;
    }

    ASSERT_EQ(test::dragOntoPreview(env_, folder_), 0) << log();
    ASSERT_TRUE(test::waitUntilIdle(program_.processId(), kQuietMs)) << log();
    ASSERT_TRUE(running()) << "the window vanished after the drop\n" << log();
    click(1.0 / 6, 1.0 - 50.0 / window_.height);  // 全て切り抜き
    ASSERT_TRUE(test::waitUntil([&] { return logHas("cutStart"); }, 10000)) << log();
    if (setting.ending == Ending::TooLargeBox) {
        ASSERT_TRUE(test::waitUntil([&] { return boxIsUp("エラー発生"); }, 60000)) << log();
        EXPECT_TRUE(logHas("出力サイズが大きすぎて作成できません")) << log();
        QThread::msleep(500);  // painted
        EXPECT_TRUE(test::photographScreen(env_, QStringLiteral("settings-%1.png").arg(setting.name)));
        test::xdotool(env_, {"key", "Return"});
        EXPECT_TRUE(sheets().empty());
    } else {
        ASSERT_TRUE(test::waitUntil([&] { return sheets().size() == 2; }, 60000)) << log();
        ASSERT_TRUE(test::waitUntilIdle(program_.processId(), kQuietMs)) << log();
        EXPECT_TRUE(test::photographScreen(env_, QStringLiteral("settings-%1.png").arg(setting.name)));
        for (const fs::path& sheet : sheets())
            EXPECT_EQ(jfifDpi(test::readFile(sheet)), setting.sheetDpi) << sheet;
        EXPECT_FALSE(boxIsUp("エラー発生")) << log();
    }
    EXPECT_TRUE(logHas(setting.logLine)) << log();
    QThread::msleep(1000);
    EXPECT_TRUE(running()) << log();
}

INSTANTIATE_TEST_SUITE_P(
    EditedSettings, RealWindowSettings,
    ::testing::Values(
        // A basic size a billion millimetres wide: the preview shows nothing of it, the run refuses it.
        EditedSetting{"basic_size_a_billion_mm_wide",
                      [](const fs::path& settings) {
                          // Without the saved options the first basic size is the one selected.
                          fs::remove(settings / ".setting");
                          addFirstBasicSize(settings, "W1E9,1000000000,45,2,34,4,,");
                      },
                      Ending::TooLargeBox, "make_cut_img refused:", 0},
        // A sharpness and a default adjustment far beyond their sliders, and a resolution of 350 first
        // in the list: the sheets are written at 350 dpi, with the default sharpness and the 縦 slider's
        // end in their place.
        EditedSetting{"options_beyond_their_sliders",
                      [](const fs::path& settings) {
                          test::writeFile(settings / "dpi.txt", "350\n300\n");
                          editOptions(settings, [](shell::OrderedJson& record) {
                              record["param"].erase("dpi_setting");  // the selector starts on the list's first
                              record["sharpval"] = 1e6;
                              record["cut_default_val"] = {
                                  {kSizeName, {{"tate", 1e300}, {"yoko", 0}, {"kaiten", 0}, {"daisyou", 0}}}};
                          });
                      },
                      Ending::Sheets,
                      "partly unusable (sharpval beyond 0.0..0.25, cut_default_val." + kSizeName +
                          ".tate beyond -20.0..20.0)",
                      350},
        // A resolution that wraps an int into 300: the start stops at the resolution list's popup.
        EditedSetting{"resolution_beyond_a_jpeg_header",
                      [](const fs::path& settings) { test::writeFile(settings / "dpi.txt", "4294967596\n300\n"); },
                      Ending::SettingsPopup, "openSettingPath", 0}),
    [](const ::testing::TestParamInfo<EditedSetting>& info) { return std::string(info.param.name); });

}  // namespace
