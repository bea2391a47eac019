// The program as a real process on a virtual X server: a first start fills an empty settings folder,
// a second start changes none of it, and what is saved at exit comes back.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include "shell/persisted_options.h"
#include "shell/startup_rules.h"
#include "shell/support/shell_fixtures.h"
#include "shell/support/virtual_screen.h"
#include "support/program_run.h"
#include "support/test_support.h"

using namespace kadrello;
namespace fs = std::filesystem;

namespace {

class FirstStart : public testing::Test {
protected:
    void SetUp() override
    {
        if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "Xvfb and xdotool are needed for a real window";
        ASSERT_TRUE(screen.ready());
        // The program finds its resources beside itself: a copy of it beside fixture resources.
        fs::create_directories(programFolder());
        fs::copy_file(KADRELLO_EXE, programFolder() / "kadrello");
        test::writeResourceFixture(programFolder() / "resources");
    }
    fs::path programFolder() const { return sandbox.home() / "app"; }

    // Starts the program, waits until its window is up, then ends it as a logout would.
    void startAndEnd()
    {
        QProcess program;
        program.setProcessEnvironment(screen.environment(sandbox.environment(false)));
        // The log of an earlier start must not pass for this one's: the program truncates it only later.
        fs::remove(sandbox.log());
        program.start(QString::fromStdString((programFolder() / "kadrello").string()), {});
        ASSERT_TRUE(program.waitForStarted(10000));
        // Once the window shows, the program ends on a termination request as it does on a logout.
        ASSERT_NE(test::findWindow(screen.display(), program.processId()).width, -1) << logText();
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0) << logText();
    }
    std::string logText() const { return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string(); }

    test::VirtualScreen screen{1440, 900};
    test::ProgramSandbox sandbox;
};

std::map<std::string, std::string> deployed(const fs::path& settings)
{
    auto tree = test::snapshotTree(settings);
    tree.erase(".setting");
    tree.erase("window_size");
    return tree;
}

TEST_F(FirstStart, FillsTheSettingsFolderOnceAndBringsBackWhatWasSavedAtExit)
{
    const fs::path settings = sandbox.settings();
    fs::create_directories(settings);
    shell::writeWindowGeometry(settings / "window_size", {1000, 700, 60, 0});
    const shell::OrderedJson options = {
        {"param", {{"output", "証明写真"}, {"param", {{"A", {{"1.jpg", {}}}}}}, {"photo_num", "2枚/人"}}},
        {"speedval", 3000},
        {"sharpval", 0.2},
        {"setting", {{"current_setting", "マージン無し設定"}}},
        {"force_trim_check_state", "down"},
        {"delbg_check_state", "normal"},
        {"current_back", "white"},
        {"current_kyoudo", "ﾆｼﾞﾐ除去弱"},
        {"color_space_check_state", "down"},
        {"output_dir", "/srv/出力"},
        {"output_dir_state", "down"}};
    shell::writeOptionsFile(settings / ".setting", options);

    startAndEnd();
    const auto first = deployed(settings);
    for (const char* entry : {"トリミング設定/基本設定/基本サイズ.csv", "トリミング設定/基本設定/多面サイズ.csv",
                              "トリミング設定/マージン無し設定/基本サイズ.csv", "トリミング設定/マージン無し設定/多面サイズ.csv",
                              "back_img/white.png", "back_img/blue.png"})
        EXPECT_TRUE(first.contains(entry)) << entry;
    EXPECT_EQ(first.at("dpi.txt"), "300\n600\n");
    const std::string log = test::readFile(sandbox.log());
    EXPECT_NE(log.find("CURRENT Window.size VALUE IS  1000 700 60 0 1000 700"), std::string::npos) << log;

    std::string problem;
    const auto geometry = shell::readWindowGeometry(settings / "window_size", &problem);
    ASSERT_TRUE(geometry) << problem;
    EXPECT_EQ(geometry->w, 1000);
    EXPECT_EQ(geometry->h, 700);
    EXPECT_EQ(geometry->t, 60);
    EXPECT_EQ(geometry->l, 0);
    const auto saved = shell::OrderedJson::parse(test::readFile(settings / ".setting"));
    shell::OrderedJson expected = options;
    // The window's first rebuild renews the record: every key present, the per-photo adjustments
    // emptied (they last one run), and an output that the size set no longer has replaced by its first
    // entry (the fixture's tables hold no rows, so that is the actual-size entry).
    expected["param"] = {{"output", "カットしない【原寸】"}, {"param", shell::OrderedJson::object()}, {"isOrig", false},
                         {"ai_select", "AIセレクト無し"}, {"qr_select", "QR無し"}, {"seido_select", "上下判定通常"},
                         {"photo_num", "2枚/人"}, {"dpi_setting", "300dpi"}, {"fuku_chk1", true},
                         {"fuku_chk2", true}, {"fuku_chk3", false}, {"nocut", false}};
    for (const auto& [key, value] : expected.items())
        EXPECT_EQ(saved.at(key), value) << key;
    EXPECT_EQ(saved.at("cut_default_val"), shell::OrderedJson::object());
    EXPECT_EQ(saved.at("tempSizeSetting").at("unit_spinner"), "mm（ﾐﾘﾒｰﾄﾙ）");

    startAndEnd();
    EXPECT_EQ(deployed(settings), first);
    EXPECT_EQ(shell::OrderedJson::parse(test::readFile(settings / ".setting")), saved);
}

}  // namespace
