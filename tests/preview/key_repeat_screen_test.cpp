// A key held on a real X display: the server repeats it by itself (as a release and a press each
// time); the preview steps by its own timer only, sees one press and one release, and stops when the
// key is let go. ctrl+q then ends the program.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <map>
#include <sstream>

#include "shell/support/virtual_screen.h"

using namespace kadrello;

TEST(RealKeyboard, AHeldArrowStepsByTheTimerNotByTheServersRepeat)
{
    if (!test::VirtualScreen::available() || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb and xdotool are needed for real key repeat";
    test::VirtualScreen screen(1440, 900);
    ASSERT_TRUE(screen.ready());
    QDir().mkpath(SCREENSHOT_DIR);
    QProcess probe;
    probe.setProcessEnvironment(screen.environment());
    probe.start(KEY_REPEAT_PROBE_EXE, {"1500", SCREENSHOT_DIR "/key-repeat.png"});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const std::string out = probe.readAllStandardOutput().toStdString();
    ASSERT_EQ(probe.exitCode(), 0) << out << probe.readAllStandardError().toStdString();

    std::map<std::string, double> seen;
    // The probe's figures are its "name number" lines; the window's own prints come in between.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        double value;
        if (fields >> name >> value && fields.eof())
            seen[name] = value;
    }
    EXPECT_GT(seen["repeats"], 5) << "the server repeated the held key\n" << out;
    EXPECT_EQ(seen["held"], 1) << out;
    EXPECT_EQ(seen["kd_start"], 1) << out;
    EXPECT_EQ(seen["kd_end"], 1) << out;
    // 1.5 s at a beat every 0.05 s: about 30 beats of 0.2; far from the server's repeat count alone
    // and from a timer restarted at every repeat.
    EXPECT_GT(seen["yoko"], 0.2 * 15) << out;
    EXPECT_LT(seen["yoko"], 0.2 * 40) << out;
    EXPECT_EQ(seen["yoko_later"], seen["yoko"]) << "nothing moves after the release\n" << out;
    EXPECT_EQ(seen["keys_left"], 0) << out;
    EXPECT_EQ(seen["timer"], 0) << out;
}
