// A dropped folder of real portraits run by the whole window on a virtual screen, to the end box, with
// screenshots of the progress popup and of the end box in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

#include "shell/support/virtual_screen.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace kadrello;

TEST(RealWindow, ADroppedFolderOfPortraitsIsRunToItsEndBox)
{
    // Two portraits and a photograph of dogs, in which no face is found.
    const fs::path faces = "/usr/share/doc/libdlib19.1/examples/faces";
    if (!test::VirtualScreen::available() || !fs::exists(faces / "2008_001322.jpg"))
        GTEST_SKIP() << "Xvfb and dlib's example faces are needed";
    test::TempDir dir;
    const fs::path portraits = dir / "portraits";
    fs::create_directories(portraits);
    for (const char* name : {"2008_001322.jpg", "2009_004587.jpg", "dogs.jpg"})
        fs::copy_file(faces / name, portraits / name);
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    QProcess run;
    run.setProcessEnvironment(screen.environment());
    QDir().mkpath(SCREENSHOT_DIR);
    const QString progressShot = QStringLiteral(SCREENSHOT_DIR "/run-progress.png");
    const QString endShot = QStringLiteral(SCREENSHOT_DIR "/run-end.png");
    QFile::remove(progressShot);
    QFile::remove(endShot);
    run.start(PORTRAIT_RUN_EXE, {QString::fromStdString(portraits.string()), QString::fromStdString((dir / "settings").string()),
                                 QString::fromStdString((dir / "tmp").string()), progressShot, endShot});
    ASSERT_TRUE(run.waitForFinished(400000));
    const std::string out = run.readAllStandardOutput().toStdString();
    ASSERT_EQ(run.exitCode(), 0) << out << run.readAllStandardError().toStdString();
    EXPECT_NE(out.find("人目/3人"), std::string::npos) << out;
    EXPECT_NE(out.find("title: 出力フォルダを確認してください\nend: 全てのトリミングを終了しました\n\n1枚の写真は顔認識が"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("closed: yes"), std::string::npos) << out;
    EXPECT_FALSE(QImage(progressShot).isNull());
    EXPECT_FALSE(QImage(endShot).isNull());

    // One output folder inside the dropped one: a sheet per portrait, the dogs in the no-face folder.
    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(portraits))
        if (entry.is_directory())
            outputs.push_back(entry.path());
    ASSERT_EQ(outputs.size(), 1u);
    for (const char* name : {"2008_001322.jpg", "2009_004587.jpg"}) {
        const cv::Mat sheet = cv::imread((outputs[0] / name).string());
        ASSERT_FALSE(sheet.empty()) << name;
        // The selected 35 × 45 mm print at 300 dpi, with the entry's margin around it.
        EXPECT_GE(sheet.cols, 413) << name;
        EXPECT_GE(sheet.rows, 531) << name;
        EXPECT_LT(sheet.cols, sheet.rows) << name;
    }
    EXPECT_FALSE(fs::exists(outputs[0] / "dogs.jpg"));
    EXPECT_EQ(test::readFile(outputs[0] / "顔を認識できなかった画像" / "dogs.jpg"), test::readFile(portraits / "dogs.jpg"));
    EXPECT_TRUE(fs::exists(portraits / "dogs.jpg"));
}
