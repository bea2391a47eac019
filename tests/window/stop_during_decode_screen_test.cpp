// The real program on a virtual X server, driven by real input, while a photograph of many scans is
// being decoded (about 10 s on its own): a folder of a portrait and that photograph is dragged in and
// run with 全て切り抜き; the cancel ends the run long before the decode could have ended, and a second
// time, closing the window ends the program as quickly. The times are printed; the screen with the
// run's popup is photographed into the build folder.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <string>

#include <functional>
#include <optional>

#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "support/many_scan_jpeg.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

// Far below the decode's own 10 s: a run that reached this has waited for the decode.
constexpr int kStopMilliseconds = 5000;

class DecodingRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
        if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
            !fs::exists(faces / "2008_001322.jpg"))
            GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
        fs::create_directories(photos_ / "A");
        fs::copy_file(faces / "2008_001322.jpg", photos_ / "A" / "a1.jpg");
        test::writeFile(photos_ / "A" / "a2.jpg", test::manyScanJpeg(12000));
        screen_.emplace(1440, 900);
        ASSERT_TRUE(screen_->ready());
        env_ = screen_->environment(sandbox_.environment(false));
    }

    std::string log() const { return fs::exists(sandbox_.log()) ? test::readFile(sandbox_.log()) : std::string(); }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

    // Starts the program, drops the folder on it and starts 全て切り抜き; returns once the run's loads
    // have been under way for a while (the photograph of many scans is being decoded).
    void startRunWhileDecoding(QProcess& program)
    {
        startWithFolder(program, "A");
        QThread::msleep(6000);  // the preview loads the portrait
        test::xdotool(env_, {"mousemove", QString::number(window_.x + 200),
                             QString::number(window_.y + window_.height - 50), "click", "1"});
        ASSERT_TRUE(test::waitUntil([&] { return logHas("cutDo 0"); }, 20000)) << log();
        QThread::msleep(1500);
        ASSERT_FALSE(logHas("STOP CUT")) << log();
    }

    // Starts the program and drags the folder `label` onto its preview from another program.
    void startWithFolder(QProcess& program, const char* label)
    {
        ASSERT_TRUE(test::startProgramWindow(program, env_, *screen_));
        window_ = test::findWindow(screen_->display(), program.processId());
        // A file manager's drag of the folder onto the preview.
        ASSERT_EQ(test::dragOntoPreview(env_, photos_ / label), 0);
    }

    // Closes the window as a window manager does; the time until the program ended, in ms.
    qint64 closeAndTimeTheEnd(QProcess& program)
    {
        const QString id =
            test::xdotool(env_, {"search", "--onlyvisible", "--pid", QString::number(program.processId())})
                .trimmed()
                .split('\n')
                .value(0);
        EXPECT_FALSE(id.isEmpty());
        QProcess closer;
        closer.setProcessEnvironment(env_);
        QElapsedTimer clock;
        clock.start();
        closer.start(CLOSE_WINDOW_EXE, {id});
        EXPECT_TRUE(closer.waitForFinished(10000));
        EXPECT_EQ(closer.exitCode(), 0);
        EXPECT_TRUE(program.waitForFinished(30000)) << log();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        return clock.elapsed();
    }

    test::TempDir photos_;
    test::ProgramSandbox sandbox_;
    std::optional<test::VirtualScreen> screen_;
    QProcessEnvironment env_;
    test::WindowOnScreen window_;
};

TEST_F(DecodingRun, ACancelEndsTheRunWithoutWaitingForTheDecode)
{
    QProcess program;
    startRunWhileDecoding(program);
    EXPECT_TRUE(test::photographScreen(env_, "run-cancel-while-decoding.png"));
    // キャンセル（中止）, in the middle of the run's popup.
    QElapsedTimer clock;
    clock.start();
    test::xdotool(env_, {"mousemove", QString::number(window_.x + window_.width / 2),
                         QString::number(window_.y + window_.height * 72 / 100), "click", "1"});
    ASSERT_TRUE(test::waitUntil([&] { return logHas("STOP CUT"); }, 30000)) << log();
    const qint64 stopped = clock.elapsed();
    std::printf("the run stopped %lld ms after the cancel\n", static_cast<long long>(stopped));
    EXPECT_LT(stopped, kStopMilliseconds) << log();
    // Nothing goes on decoding behind the ended run: the program falls idle.
    QThread::msleep(500);
    const double before = test::processorSeconds(program.processId());
    QThread::msleep(2000);
    const double busy = test::processorSeconds(program.processId()) - before;
    std::printf("after the cancel the program used %.2f s of processor time in 2 s\n", busy);
    EXPECT_LT(busy, 0.5);
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}

TEST_F(DecodingRun, ClosingTheWindowEndsTheProgramWithoutWaitingForTheDecode)
{
    QProcess program;
    startRunWhileDecoding(program);
    const qint64 ended = closeAndTimeTheEnd(program);
    std::printf("the program ended %lld ms after its window was closed during the run\n", static_cast<long long>(ended));
    EXPECT_LT(ended, kStopMilliseconds) << log();
}

// The preview decodes the folder's first photograph off the user-interface thread: closing the window
// stops that decode too.
TEST_F(DecodingRun, ClosingTheWindowWhileThePreviewDecodesEndsTheProgramAsQuickly)
{
    fs::create_directories(photos_ / "B");
    fs::copy_file(photos_ / "A" / "a2.jpg", photos_ / "B" / "b1.jpg");
    QProcess program;
    startWithFolder(program, "B");
    QThread::msleep(2000);  // the preview's decode is under way
    EXPECT_TRUE(test::photographScreen(env_, "preview-decoding-before-close.png"));
    const qint64 ended = closeAndTimeTheEnd(program);
    std::printf("the program ended %lld ms after its window was closed during the preview's decode\n",
                static_cast<long long>(ended));
    EXPECT_LT(ended, kStopMilliseconds) << log();
}

}  // namespace
