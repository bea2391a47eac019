// The real program on a virtual X server, driven by real input, at the smallest heads an operator can
// ask for: two portraits are dragged in and the photograph shown is made as small as the wheel over
// the preview can make it (80 notches down, the 大小 slider's left end), or the manual size asks for a
// head of 3 mm in 45 (every value within the dialog's ranges); then 全て切り抜き is pressed. The preview
// follows (photographed into the build folder) and the run writes a sheet of each portrait, the
// photograph small on it with black around it, with no error box. The sheets are copied beside the
// screenshots.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/persisted_options.h"
#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

const fs::path kFaces = "/usr/share/doc/libdlib19.1/examples/faces";
// The first, shown first, is a close portrait enlarged to 2000 pixels wide, as a camera's would be: its head
// fills the photograph, so that the smallest size would need a canvas of dozens of photographs at
// source resolution.
const std::pair<const char*, const char*> kPortraits[] = {{"a.jpg", "Tom_Cruise_avp_2014_4.jpg"}, {"b.jpg", "2008_001322.jpg"}};
constexpr int kEnlargedWidth = 2000;

// The output folder a run made inside `folder`, if any.
std::optional<fs::path> outputFolder(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory())
            return entry.path();
    return std::nullopt;
}

struct SmallHead {
    const char* name;
    int wheelNotchesDown;        // over the preview, on the photograph shown first
    bool manualHeadOf3mm;        // 手動設定 35 × 45 mm, no margin, head 3 mm, crown 3 mm below the top
    bool bothPortraitsSmall;     // the manual size applies to every photograph, the wheel to the one shown
    bool headInTheMiddle;
};

void PrintTo(const SmallHead& row, std::ostream* out) { *out << row.name; }

class RealWindowZoom : public ::testing::TestWithParam<SmallHead> {};

}  // namespace

TEST_P(RealWindowZoom, TheSmallestHeadIsPreviewedAndCut)
{
    const SmallHead& row = GetParam();
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        !fs::exists(kFaces / kPortraits[0].second))
        GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
    test::TempDir photos;
    const fs::path folder = photos / "P";
    fs::create_directories(folder);
    for (const auto& [name, original] : kPortraits)
        fs::copy_file(kFaces / original, folder / name);
    const cv::Mat close = cv::imread((kFaces / kPortraits[0].second).string());
    cv::Mat enlarged;
    cv::resize(close, enlarged, {}, double(kEnlargedWidth) / close.cols, double(kEnlargedWidth) / close.cols, cv::INTER_CUBIC);
    ASSERT_TRUE(cv::imwrite((folder / kPortraits[0].first).string(), enlarged));
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    test::ProgramSandbox sandbox;
    if (row.manualHeadOf3mm) {
        fs::create_directories(sandbox.settings());
        shell::writeOptionsFile(sandbox.settings() / ".setting",
                                {{"setting", {{"current_setting", "手動設定"}}},
                                 {"tempSizeSetting",
                                  {{"width_input", "35"}, {"height_input", "45"}, {"margin_input", "0"},
                                   {"face_size_input", "3"}, {"top_margin_input", "3"}}}});
    }
    const QProcessEnvironment env = screen.environment(sandbox.environment(false));
    QProcess program;
    ASSERT_TRUE(test::startProgramWindow(program, env, screen));
    const test::WindowOnScreen window = test::findWindow(screen.display(), program.processId());
    const auto log = [&] { return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string(); };
    const auto at = [&](double xShare, double yShare) {
        return QStringList{"mousemove", QString::number(window.x + static_cast<int>(window.width * xShare)),
                           QString::number(window.y + static_cast<int>(window.height * yShare))};
    };

    QProcess source;
    ASSERT_TRUE(test::dropOntoPreview(source, env, folder)) << log();
    ASSERT_TRUE(test::waitUntil([&] { return log().find("set_qr_and_ai") != std::string::npos; }, 30000)) << log();
    ASSERT_TRUE(test::waitUntilIdle(program.processId(), 60000)) << log();
    if (row.wheelNotchesDown > 0) {
        test::xdotool(env, at(0.62, 0.45));
        test::xdotool(env, {"click", "--repeat", QString::number(row.wheelNotchesDown), "--delay", "40", "5"});
        ASSERT_TRUE(test::waitUntilIdle(program.processId(), 60000)) << log();
    }
    QThread::msleep(500);
    EXPECT_TRUE(test::photographScreen(env, QStringLiteral("preview-smallest-head-%1.png").arg(row.name)));
    EXPECT_EQ(log().find("make_cut_img refused"), std::string::npos) << log();

    test::xdotool(env, at(1.0 / 6, 1.0 - 50.0 / window.height) + QStringList{"click", "1"});  // 全て切り抜き
    const auto sheetsWritten = [&] {
        const std::optional<fs::path> out = outputFolder(folder);
        return out && fs::exists(*out / kPortraits[0].first) && fs::exists(*out / kPortraits[1].first);
    };
    ASSERT_TRUE(test::waitUntil(sheetsWritten, 120000)) << log();
    ASSERT_TRUE(test::waitUntilIdle(program.processId(), 60000)) << log();
    EXPECT_TRUE(test::photographScreen(env, QStringLiteral("run-smallest-head-%1.png").arg(row.name)));
    EXPECT_EQ(log().find("予期しないエラー"), std::string::npos) << log();
    EXPECT_EQ(log().find("error box"), std::string::npos) << log();

    for (const auto& [name, original] : kPortraits) {
        const fs::path written = *outputFolder(folder) / name;
        fs::copy_file(written, fs::path(SCREENSHOT_DIR) / ("sheet-smallest-head-" + std::string(row.name) + "-" + name),
                      fs::copy_options::overwrite_existing);
        const cv::Mat sheet = cv::imread(written.string(), cv::IMREAD_GRAYSCALE);
        ASSERT_FALSE(sheet.empty()) << name;
        const double edges = (cv::mean(sheet.row(sheet.rows - 3))[0] + cv::mean(sheet.col(2))[0]) / 2;
        if (name != std::string(kPortraits[0].first) && !row.bothPortraitsSmall) {
            EXPECT_GT(edges, 30) << name;  // kept its size and fills its sheet
            continue;
        }
        // The head is some 40 of the sheet's rows, and the close portrait about as much: a small lit
        // patch, black around it.
        cv::Mat lit;
        cv::threshold(sheet, lit, 30, 255, cv::THRESH_BINARY);
        EXPECT_GT(cv::countNonZero(lit), 400) << name;
        if (name == std::string(kPortraits[0].first))
            EXPECT_LT(cv::countNonZero(lit), static_cast<int>(sheet.total() / 25)) << name;
        EXPECT_LT(edges, 8) << name;
        if (row.headInTheMiddle) {
            const cv::Moments patch = cv::moments(lit, true);
            EXPECT_NEAR(patch.m10 / patch.m00, sheet.cols / 2.0, sheet.cols * 0.15) << name;
            EXPECT_NEAR(patch.m01 / patch.m00, sheet.rows / 2.0, sheet.rows * 0.15) << name;
        }
    }
    program.terminate();
    program.waitForFinished(20000);
}

INSTANTIATE_TEST_SUITE_P(SmallestHeads, RealWindowZoom,
                         ::testing::Values(SmallHead{"wheel_to_the_slider_end", 80, false, false, true},
                                           SmallHead{"manual_size_head_3mm", 0, true, true, false}),
                         [](const ::testing::TestParamInfo<SmallHead>& info) { return std::string(info.param.name); });
