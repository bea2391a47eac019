// The real program on a virtual X server, driven by real input through every way a run of 全て切り抜き
// ends: a folder of two photographs without a face (the first slow to decode) and two portraits is
// dragged in, the run is started while the preview still decodes the first, and it is cancelled before
// its first photograph or while it works, refused on an unreadable photograph, stopped with an error
// box by an output folder that cannot be made, or left to its end. After the end box or the error box, each notice about a photograph without a face is
// answered with OK; then no popup may be left over the window, each such photograph is named at most
// once, and the window takes the next drop. The screen after the boxes is photographed into the build
// folder, one picture per ending.
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "shell/persisted_options.h"
#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/many_scan_jpeg.h"
#include "support/test_support.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

const fs::path kFaces = "/usr/share/doc/libdlib19.1/examples/faces";
// The photographs without a face: a flat grey one slow to decode (about five seconds: time enough, on a busy machine, to press 全て切り抜き first), shown first, and
// a photograph of dogs. The run starts while the preview still reads the first and is cancelled before
// its own read of it has ended; the preview finds it without a face while the run's box is up.
const char* const kFaceless[] = {"a1.jpg", "a2.jpg"};
constexpr int kSlowSide = 8000;
// An operator answers a box once the program has gone quiet behind it: whatever the preview of the
// photograph shown was doing has ended by then.
constexpr int kQuietMs = 30000;
const std::string kNoticeLine = "no face notice: ";
// The last line a rebuild of the trimming screen prints.
const std::string kRebuildEnd = "set_qr_and_ai";

enum class Ending { EndBox, ErrorBox };

struct RunEnd {
    const char* name;
    int cancelAfterMs;       // after the run's popup is up; -1: no cancel
    bool unreadablePhoto;    // a text file named .jpg after the portraits
    bool outputUnderAFile;   // the chosen output place lies inside a file: its folder cannot be made
    Ending ending;
};

void PrintTo(const RunEnd& end, std::ostream* out) { *out << end.name; }

class RealWindowRunEnd : public ::testing::TestWithParam<RunEnd> {
protected:
    void SetUp() override
    {
        if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
            !fs::exists(kFaces / "2008_001322.jpg"))
            GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
        const RunEnd& end = GetParam();
        folder_ = photos_ / "F";
        fs::create_directories(folder_);
        test::writeFile(folder_ / kFaceless[0], test::manyScanJpeg(kSlowSide));
        fs::copy_file(kFaces / "dogs.jpg", folder_ / kFaceless[1]);
        fs::copy_file(kFaces / "2008_001322.jpg", folder_ / "b1.jpg");
        fs::copy_file(kFaces / "2009_004587.jpg", folder_ / "b2.jpg");
        if (end.unreadablePhoto)
            test::writeFile(folder_ / "c.jpg", "a text file, not a photograph\n");
        if (end.outputUnderAFile) {
            test::writeFile(photos_ / "a-file", "x");
            fs::create_directories(sandbox_.settings());
            shell::writeOptionsFile(sandbox_.settings() / ".setting",
                                    {{"output_dir", (photos_ / "a-file" / "out").string()}, {"output_dir_state", "down"}});
        }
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

    void click(double xShare, double yShare)
    {
        test::xdotool(env_, {"mousemove", QString::number(window_.x + static_cast<int>(window_.width * xShare)),
                             QString::number(window_.y + static_cast<int>(window_.height * yShare)), "click", "1"});
    }

    // Whether a popup dims the window: the menu strip's red is then darkened.
    bool dimmed()
    {
        const QString shot = QString::fromStdString((photos_ / "strip.png").string());
        if (!test::grabScreen(env_, shot, {QString::number(window_.x + window_.width), QString::number(window_.y + 12)}))
            return false;
        return qRed(QImage(shot).pixel(window_.x + window_.width * 3 / 10, window_.y + 8)) < 150;
    }

    std::size_t rebuilds() const
    {
        const std::string text = log();
        std::size_t count = 0;
        for (std::size_t at = text.find(kRebuildEnd); at != std::string::npos; at = text.find(kRebuildEnd, at + 1))
            ++count;
        return count;
    }

    // Presses 全て切り抜き once the drop's rebuild has ended and its busy popup has gone (the popup opens a
    // moment after the drop: a click before it would be taken by the popup), and returns once the run's
    // popup is up.
    void startTheRun(std::size_t rebuildsBeforeTheDrop)
    {
        ASSERT_TRUE(test::waitUntil([&] { return rebuilds() > rebuildsBeforeTheDrop && !dimmed(); }, 20000)) << log();
        click(1.0 / 6, 1.0 - 50.0 / window_.height);
        ASSERT_TRUE(test::waitUntil([&] { return logHas("cutStart") && dimmed(); }, 10000)) << log();
    }

    // The end box after a cancel or a finished run, or the error box, until it is closed.
    void closeTheRunsBox(const RunEnd& end)
    {
        if (end.ending == Ending::ErrorBox) {
            const auto boxIsUp = [&] { return !test::xdotool(env_, {"search", "--name", "エラー発生"}).trimmed().isEmpty(); };
            ASSERT_TRUE(test::waitUntil(boxIsUp, 60000)) << log();
            ASSERT_TRUE(test::waitUntilIdle(program_.processId(), kQuietMs)) << log();
            test::xdotool(env_, {"key", "Return"});
            ASSERT_TRUE(test::waitUntil([&] { return !boxIsUp(); }, 10000)) << log();
            return;
        }
        if (end.cancelAfterMs >= 0)
            ASSERT_TRUE(test::waitUntil([&] { return logHas("cancel flow"); }, 30000)) << log();
        else
            ASSERT_TRUE(test::waitUntil([&] { return fs::exists(copiedFaceless()); }, 120000)) << log();
        ASSERT_TRUE(test::waitUntilIdle(program_.processId(), kQuietMs)) << log();
        click(0.5, 0.706);  // 閉じる
        ASSERT_TRUE(test::waitUntil([&] { return logHas("closeCutModle"); }, 10000)) << log();
    }

    // Where a finished run copies the last photograph without a face.
    fs::path copiedFaceless() const
    {
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.is_directory())
                return entry.path() / "顔を認識できなかった画像" / kFaceless[1];
        return folder_ / "no output folder yet";
    }

    // Answers with OK each notice on screen once the program has gone quiet behind it, until none is
    // left; returns how many OKs were pressed. A notice left on screen after its OK is answered again,
    // a few times.
    int answerTheNotices()
    {
        int pressed = 0;
        constexpr int kMostPresses = 5;
        while (pressed < kMostPresses && test::waitUntilIdle(program_.processId(), kQuietMs) && dimmed()) {
            click(0.5, 0.68);  // OK
            ++pressed;
        }
        return pressed;
    }

    std::multiset<std::string> namedInNotices() const
    {
        std::multiset<std::string> names;
        const std::string text = log();
        for (std::size_t at = text.find(kNoticeLine); at != std::string::npos; at = text.find(kNoticeLine, at + 1)) {
            const std::size_t start = at + kNoticeLine.size();
            names.insert(text.substr(start, text.find('\n', start) - start));
        }
        return names;
    }

    test::TempDir photos_;
    fs::path folder_;
    test::ProgramSandbox sandbox_;
    std::optional<test::VirtualScreen> screen_;
    QProcessEnvironment env_;
    test::WindowOnScreen window_;
    QProcess program_;
};

TEST_P(RealWindowRunEnd, LeavesTheWindowReadyForTheNextDropWithEachFacelessPhotographNamedAtMostOnce)
{
    const RunEnd& end = GetParam();
    ASSERT_TRUE(test::startProgramWindow(program_, env_, *screen_));
    window_ = test::findWindow(screen_->display(), program_.processId());
    // The run starts as soon as the drop's busy popup has gone, without waiting for the drag source.
    QProcess source;
    const std::size_t rebuildsBeforeTheDrop = rebuilds();
    ASSERT_TRUE(test::dropOntoPreview(source, env_, folder_)) << log();
    startTheRun(rebuildsBeforeTheDrop);
    if (end.cancelAfterMs >= 0) {
        QThread::msleep(static_cast<unsigned long>(end.cancelAfterMs));
        click(0.5, 0.72);  // キャンセル（中止）
    }
    closeTheRunsBox(end);
    const int pressed = answerTheNotices();
    EXPECT_TRUE(test::photographScreen(env_, QStringLiteral("run-end-%1.png").arg(end.name)));

    EXPECT_FALSE(dimmed()) << "a popup is left over the window\n" << log();
    const std::multiset<std::string> named = namedInNotices();
    for (const char* name : kFaceless)
        EXPECT_LE(named.count(name), 1u) << name << "\n" << log();
    // Each notice was closed by its own OK: none went unanswered, none stayed after its OK.
    EXPECT_EQ(pressed, static_cast<int>(named.size())) << log();
    QProcess nextDrop;
    EXPECT_TRUE(test::dropOntoPreview(nextDrop, env_, folder_)) << log();
    EXPECT_FALSE(logHas("drop refused")) << log();
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayARunEnds, RealWindowRunEnd,
    // A cancel at once comes before the run has read its first photograph; one 0.8 s later, while it reads.
    ::testing::Values(RunEnd{"cancelled_early", 0, false, false, Ending::EndBox},
                      RunEnd{"cancelled_late", 800, false, false, Ending::EndBox},
                      RunEnd{"refused_on_an_unreadable_photograph", -1, true, false, Ending::ErrorBox},
                      RunEnd{"error_box", -1, false, true, Ending::ErrorBox},
                      RunEnd{"finished", -1, false, false, Ending::EndBox}),
    [](const ::testing::TestParamInfo<RunEnd>& info) { return std::string(info.param.name); });

}  // namespace
