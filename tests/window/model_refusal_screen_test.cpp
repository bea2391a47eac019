// The real program on a virtual X server, driven by real input, with a studio's pair model whose
// transposed convolution makes OpenCV ask for a 4 GiB buffer while it builds the net: in its trial the
// child runs out of memory, and the program, building it itself with no limit, took 8.5 GB. Chosen
// AI証明(1枚) and run with 全て切り抜き, the window refuses the run with a Japanese box naming the file
// (photographed into the build folder), the log gets the English detail, the program stays small and
// keeps working.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/resource.h>

#include "ml/checked_build.h"
#include "shell/support/program_run.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/real_program.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

constexpr const char* kPairModel = "20231018_108.tflite";


// The program with a resources folder of its own: the program finds its resources, and so its models
// folder, beside its executable. Every resource is the built program's but the models folder, which
// holds the shipped models and the studio's files the test gives it.
class ProgramCopy {
public:
    explicit ProgramCopy(const std::vector<std::pair<std::string, std::string>>& studioFiles)
    {
        const fs::path built = KADRELLO_EXE;
        std::error_code linkError;
        fs::create_hard_link(built, executable(), linkError);  // spares copying it where it can
        if (linkError)
            fs::copy_file(built, executable());
        const fs::path resources = fs::canonical(built.parent_path() / "resources");
        fs::create_directories(folder_ / "resources" / "models");
        for (const auto& entry : fs::directory_iterator(resources))
            if (entry.path().filename() != "models")
                fs::create_symlink(entry.path(), folder_ / "resources" / entry.path().filename());
        for (const auto& entry : fs::directory_iterator(resources / "models"))
            fs::create_symlink(entry.path(), models() / entry.path().filename());
        for (const auto& [name, bytes] : studioFiles)
            test::writeFile(models() / name, bytes);
    }
    fs::path executable() const { return folder_ / "kadrello"; }
    fs::path models() const { return folder_ / "resources" / "models"; }

private:
    test::TempDir folder_;
};

// The peak resident memory of process `pid`, in kB.
long peakKilobytes(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace

TEST(RealWindowRun, AModelFileRefusedInItsTrialIsNamedInJapaneseAndNeverBuiltInTheProgram)
{
    const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty() ||
        !fs::exists(faces / "2008_001322.jpg"))
        GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
    test::TempDir photos;
    fs::create_directories(photos / "A");
    fs::copy_file(faces / "2008_001322.jpg", photos / "A" / "a1.jpg");
    // The files AI証明(1枚) needs without plates are present; the pair model is checked first.
    const ProgramCopy copy({{kPairModel, test::readFile(test::dataFile("ml/transpose-conv-kernel-64.tflite"))},
                            {"v2_22.tflite", "not reached"},
                            {"varden_face_recognition_resnet_model_v1.dat", "not reached"},
                            {"shape_predictor_5_face_landmarks.dat", "not reached"}});

    test::VirtualScreen screen(1600, 1000);
    ASSERT_TRUE(screen.ready());
    test::ProgramSandbox sandbox;
    const QProcessEnvironment env = screen.environment(sandbox.environment(false));
    QProcess program;
    // Should the gate ever let the file through, the program's own build of it fails here rather than
    // taking the machine's memory (a checked build reserves terabytes of address space, and has no cap).
    if (!kCheckedBuild)
        program.setChildProcessModifier([] {
            const rlimit cap{rlim_t(6) << 30, rlim_t(6) << 30};
            setrlimit(RLIMIT_AS, &cap);
        });
    ASSERT_TRUE(test::startProgramWindow(program, env, screen, QString::fromStdString(copy.executable().string())));
    const test::WindowOnScreen window = test::findWindow(screen.display(), program.processId());
    const auto logText = [&sandbox] { return fs::exists(sandbox.log()) ? test::readFile(sandbox.log()) : std::string(); };
    const auto click = [&](int x, int y) {
        test::xdotool(env, {"mousemove", QString::number(window.x + x), QString::number(window.y + y), "click", "1"});
    };

    // AI証明(1枚) from the selection's list, then QR無し in the notice it opens.
    click(90, 208);
    QThread::msleep(800);
    click(66, 264);
    ASSERT_TRUE(test::waitUntil([&] { return logText().find("on_ai_select") != std::string::npos; }, 10000)) << logText();
    QThread::msleep(800);
    click(363, 554);
    QThread::msleep(800);

    // A file manager's drag of the folder onto the preview.
    ASSERT_EQ(test::dragOntoPreview(env, photos / "A"), 0);
    QThread::msleep(6000);  // the preview loads the portrait

    const auto boxIsUp = [&] { return !test::xdotool(env, {"search", "--name", "エラー発生"}).trimmed().isEmpty(); };
    const std::string box = std::string("run refused: モデルファイル「") + kPairModel + "」は使えません（";
    const auto cutAll = [&] { click(200, window.height - 50); };
    cutAll();
    ASSERT_TRUE(test::waitUntil(boxIsUp, 60000)) << logText();
    QThread::msleep(500);  // painted
    QDir().mkpath(SCREENSHOT_DIR);
    const QString shot = QStringLiteral(SCREENSHOT_DIR "/run-model-refused-in-trial.png");
    QFile::remove(shot);
    QProcess grabber;
    grabber.setProcessEnvironment(env);
    grabber.start(GRAB_SCREEN_EXE, {shot});
    grabber.waitForFinished(20000);
    EXPECT_FALSE(QImage(shot).isNull());
    test::xdotool(env, {"key", "Return"});
    ASSERT_TRUE(test::waitUntil([&] { return !boxIsUp(); }, 10000));

    // The box's words, and one line of English detail naming the file.
    std::string log = logText();
    const std::size_t said = log.find(box);
    ASSERT_NE(said, std::string::npos) << log;
    const std::string boxLine = log.substr(said, log.find('\n', said) - said);
    EXPECT_NE(boxLine.find("）。modelsフォルダのファイルを確かめてから実行してください。"), std::string::npos) << boxLine;
    EXPECT_EQ(boxLine.find("OpenCV"), std::string::npos) << "the reader's English in the box: " << boxLine;
    const std::string detail = std::string("model file refused: ") + kPairModel + ": ";
    const std::size_t logged = log.find(detail);
    ASSERT_NE(logged, std::string::npos) << log;
    const std::string detailLine = log.substr(logged, log.find('\n', logged) - logged);
    // Refused for its memory in the child (or, once the read-time checks know this figure, for its
    // size): a file the program built itself would fail there for the address space it lacks, and be
    // called damaged.
    const std::string kind = detailLine.substr(detail.size(), detailLine.find(':', detail.size()) - detail.size());
    EXPECT_TRUE(kind == "too-much-memory" || kind == "too-large") << detailLine;
    if (kind == "too-much-memory")
        EXPECT_NE(detailLine.find("4294967296 bytes"), std::string::npos) << detailLine;
    EXPECT_EQ(log.find("\n  "), std::string::npos) << "a call stack in the log:\n" << log;

    // The window goes on working: the same run is refused again at once, from the verdict kept.
    cutAll();
    ASSERT_TRUE(test::waitUntil(boxIsUp, 20000)) << logText();
    test::xdotool(env, {"key", "Return"});
    ASSERT_TRUE(test::waitUntil([&] { return !boxIsUp(); }, 10000));
    log = logText();
    EXPECT_NE(log.find(box, said + box.size()), std::string::npos) << log;
    EXPECT_EQ(program.state(), QProcess::Running);

    // The file was only ever built in the trial's child: built in the program it took gigabytes.
    const long peak = peakKilobytes(program.processId());
    std::printf("the program's peak resident memory: %ld MB\n", peak / 1024);
    EXPECT_LT(peak, 1024L * 1024) << "kB";

    program.terminate();
    EXPECT_TRUE(program.waitForFinished(20000));
}

// The real program on a virtual screen with a studio's model file among its models, a folder of two
// of dlib's example faces dragged onto it, and the means to read its log, find its error box and click.
class StudioModelWindow {
public:
    StudioModelWindow(const std::string& modelFile, const std::string& bytes) : copy_({{modelFile, bytes}})
    {
        fs::create_directories(photos_ / "A");
        fs::copy_file(kFaces / "2008_001322.jpg", photos_ / "A" / "a1.jpg");
        fs::copy_file(kFaces / "2008_002079.jpg", photos_ / "A" / "a2.jpg");
    }
    static bool available()
    {
        return test::VirtualScreen::available() && !QStandardPaths::findExecutable("xdotool").isEmpty() &&
               fs::exists(kFaces / "2008_001322.jpg");
    }
    bool start()
    {
        if (!screen_.ready() || !test::startProgramWindow(program_, env_, screen_, QString::fromStdString(copy_.executable().string())))
            return false;
        window_ = test::findWindow(screen_.display(), program_.processId());
        return true;
    }
    ~StudioModelWindow()
    {
        program_.terminate();
        program_.waitForFinished(20000);
    }

    bool dropTheFolder() { return test::dragOntoPreview(env_, photos_ / "A") == 0; }
    void click(int x, int y)
    {
        test::xdotool(env_, {"mousemove", QString::number(window_.x + x), QString::number(window_.y + y), "click", "1"});
    }
    void cutAll() { click(200, window_.height - 50); }
    bool boxIsUp() { return !test::xdotool(env_, {"search", "--name", "エラー発生"}).trimmed().isEmpty(); }
    bool waitForBox(int milliseconds) { return test::waitUntil([this] { return boxIsUp(); }, milliseconds); }
    // Photographs the box into the build folder as `name`, answers it and waits until it has gone.
    bool answerBox(const QString& name)
    {
        QThread::msleep(500);  // painted
        const bool photographed = test::photographScreen(env_, name);
        test::xdotool(env_, {"key", "Return"});
        return test::waitUntil([this] { return !boxIsUp(); }, 10000) && photographed;
    }
    std::string log() const { return fs::exists(sandbox_.log()) ? test::readFile(sandbox_.log()) : std::string(); }
    static std::size_t count(const std::string& text, const std::string& part)
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    }
    fs::path folder() const { return photos_ / "A"; }
    QProcess& program() { return program_; }

private:
    inline static const fs::path kFaces = "/usr/share/doc/libdlib19.1/examples/faces";
    test::TempDir photos_;
    const ProgramCopy copy_;
    test::VirtualScreen screen_{1600, 1000};
    test::ProgramSandbox sandbox_;
    const QProcessEnvironment env_ = screen_.environment(sandbox_.environment(false));
    QProcess program_;
    test::WindowOnScreen window_{};
};

// A studio's head-frame predictor whose frame on its trial's face is turned a half round (its corners
// listed from the bottom right). Dropped, the preview's photograph meets it: the refusal box says so
// once, and nothing loops; 全て切り抜き then refuses the run with the same box before any folder is
// made, and the window goes on working.
TEST(RealWindowRun, ARefusedFaceModelIsNamedOnceByThePreviewAndRefusesTheRunBeforeItStarts)
{
    if (!StudioModelWindow::available())
        GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
    StudioModelWindow w("my_predictor_waku.dat", test::readFile(test::dataFile("face/predictor-frame-half-turn-order.dat")));
    ASSERT_TRUE(w.start());

    ASSERT_TRUE(w.dropTheFolder());
    ASSERT_TRUE(w.waitForBox(60000)) << w.log();
    EXPECT_TRUE(w.answerBox("preview-face-model-refused.png"));
    // Once: no second box comes, not even for the next photograph, and the window is idle, not retrying.
    EXPECT_FALSE(w.waitForBox(3000)) << w.log();
    w.click(245, 651);
    ASSERT_TRUE(test::waitUntil([&] { return w.count(w.log(), "loadTrimingOrgImg failed:") == 2; }, 30000)) << w.log();
    EXPECT_FALSE(w.waitForBox(3000)) << w.log();
    const double idleFrom = test::processorSeconds(w.program().processId());
    QThread::msleep(2000);
    EXPECT_LT(test::processorSeconds(w.program().processId()) - idleFrom, 0.5);
    EXPECT_NE(w.log().find("model file refused: my_predictor_waku.dat: "), std::string::npos) << w.log();

    // The run is refused before it starts, with the same words; no output folder is made.
    w.cutAll();
    ASSERT_TRUE(w.waitForBox(60000)) << w.log();
    EXPECT_TRUE(w.answerBox("run-face-model-refused.png"));
    const std::string log = w.log();
    EXPECT_EQ(w.count(log, "run refused: モデルファイル「my_predictor_waku.dat」は使えません（"), 1u) << log;
    EXPECT_EQ(log.find("Unknown Error"), std::string::npos) << log;
    EXPECT_EQ(std::distance(fs::directory_iterator(w.folder()), fs::directory_iterator()), 2) << "a folder was made";
    EXPECT_EQ(w.program().state(), QProcess::Running);
}

// A studio's matting model whose matte holds one NaN: it passes every check before its use, and the
// preview's render with 簡易背景変更 on meets it. The program stays open (the render's error ended it),
// the box names the file once; the run then ends at its first photograph with the same words and the
// count of sheets written, as a refusal that reports nothing.
TEST(RealWindowRun, AMatteThatIsNoNumberIsNamedByThePreviewAndEndsTheRunWithTheModelBox)
{
    if (!StudioModelWindow::available())
        GTEST_SKIP() << "Xvfb, xdotool and dlib's example faces are needed";
    StudioModelWindow w("modnet.tflite", test::readFile(test::dataFile("ml/matting-one-nan-cell.tflite")));
    ASSERT_TRUE(w.start());
    ASSERT_TRUE(w.dropTheFolder());
    // The drop's rebuild (the second of the program's life), then time for the preview to load.
    ASSERT_TRUE(test::waitUntil([&] { return w.count(w.log(), "set_qr_and_ai") >= 2; }, 30000)) << w.log();
    QThread::msleep(4000);
    w.click(35, 233);  // 簡易背景変更
    ASSERT_TRUE(w.waitForBox(60000)) << w.log();
    EXPECT_TRUE(w.answerBox("preview-matte-refused.png"));
    EXPECT_EQ(w.program().state(), QProcess::Running);
    EXPECT_FALSE(w.waitForBox(3000)) << w.log();

    w.cutAll();
    ASSERT_TRUE(w.waitForBox(60000)) << w.log();
    EXPECT_TRUE(w.answerBox("run-matte-refused.png"));
    const std::string log = w.log();
    EXPECT_NE(log.find("は使えません（答えに数値でない値が含まれています）。ここで切り抜きを中止しました（それまでに0枚を切り抜きました）"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Unknown Error"), std::string::npos) << log;
    EXPECT_EQ(w.program().state(), QProcess::Running);
}
