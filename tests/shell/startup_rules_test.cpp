/*
 * Covers the rules that decide, before a window opens, how large it is, where it goes and which
 * settings folder is used. A saved geometry passes through three separate steps:
 * readWindowGeometry rejects damaged records, geometryIsUsable asks whether a screen shows its
 * corner, and fittedToScreen trims and moves it. The tests take the steps one by one, with plain
 * numbers in place of real screens.
 */
#include "shell/startup_rules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.h"

using namespace kadrello;
using namespace kadrello::shell;

TEST(WindowSizeRule, SmallScreensGetTheSmallWindow)
{
    struct Case { int screenW, screenH, w, h; };
    // The large window needs both 1200 in width and 800 in height, and an exact fit is enough.
    // 1366x768 fails on the height and 1199x1000 on the width.
    const Case cases[] = {
        {1440, 900, 1200, 800}, {1280, 800, 1200, 800}, {1200, 800, 1200, 800}, {3840, 2160, 1200, 800},
        {1366, 768, 800, 533},  {1199, 1000, 800, 533}, {800, 800, 800, 533},
    };
    for (const auto& c : cases) {
        const WindowSize size = windowSizeForScreen(c.screenW, c.screenH);
        EXPECT_EQ(size.width, c.w) << c.screenW << "x" << c.screenH;
        EXPECT_EQ(size.height, c.h) << c.screenW << "x" << c.screenH;
    }
}

TEST(WindowGeometryFile, RoundTripsAndIsUsableOnlyWithTopAndLeftNotNegativeAndOnAScreen)
{
    test::TempDir dir;
    // Two screens side by side, the second one lower: (1440..2719, 100..1123).
    const std::vector<ScreenArea> screens = {{0, 0, 1440, 900}, {1440, 100, 1280, 1024}};
    struct Case { WindowGeometry geometry; bool usable; };
    // Values are w, h, t, l. The top left corner decides, not the size, and the far edges are
    // exclusive: t 899.5 is on the first screen, t 900 is below it. With l 2000 the corner is on
    // the second screen at t 500, but above it at t 50.
    const Case cases[] = {
        {{1000, 700, 60, 0}, true}, {{1000, 700, 0, 120}, true}, {{1000, 700, 60, -8}, false},
        {{3000, 700, 10, 10}, true}, {{1000, 700, -1, 5}, false},
        {{1000, 700, 500, 2000}, true}, {{1000, 700, 50, 2000}, false}, {{1000, 700, 899.5, 1439.5}, true},
        {{1000, 700, 900, 100}, false}, {{99999, 99999, 20000, 20000}, false}, {{800, 600, 0, 2720}, false},
    };
    for (const auto& c : cases) {
        // Unusable geometries must read back unchanged as well, because reading does not judge the
        // position.
        writeWindowGeometry(dir / "window_size", c.geometry);
        std::string problem;
        const auto read = readWindowGeometry(dir / "window_size", &problem);
        ASSERT_TRUE(read) << problem;
        EXPECT_EQ(read->w, c.geometry.w);
        EXPECT_EQ(read->h, c.geometry.h);
        EXPECT_EQ(read->t, c.geometry.t);
        EXPECT_EQ(read->l, c.geometry.l);
        EXPECT_EQ(geometryIsUsable(*read, screens), c.usable) << c.geometry.t << " " << c.geometry.l;
    }
}

TEST(WindowGeometryFile, AUsableGeometryIsFittedIntoItsScreensAvailableArea)
{
    // A screen with a panel along its top (its available area starts at 27), and one lower beside it
    // whose platform names no available area: (1440..2719, 100..1123).
    const std::vector<ScreenArea> screens = {{0, 0, 1440, 900, {0, 27, 1440, 873}}, {1440, 100, 1280, 1024}};
    struct Case { WindowGeometry saved, opens; };
    // The corner picks the screen, the size is cut to its area, and then the window is moved until
    // it fits. For 1000x700 at t 500, l 1000, the right edge 2000 passes 1440, so l becomes 440,
    // and the bottom 1200 passes 900, so t becomes 200. On the second screen the limits are 2720
    // and 1124, giving l 1720 and t 424.
    const Case cases[] = {
        {{1000, 700, 60, 0}, {1000, 700, 60, 0}},
        {{1440, 873, 27, 0}, {1440, 873, 27, 0}},
        {{100000, 100000, 0, 0}, {1440, 873, 27, 0}},
        {{5000, 3000, 0, 0}, {1440, 873, 27, 0}},
        {{3000, 700, 10, 10}, {1440, 700, 27, 0}},
        {{1000, 700, 500, 1000}, {1000, 700, 200, 440}},
        {{1000, 700, 899.5, 1439.5}, {1000, 700, 200, 440}},
        {{1000, 700, 500, 2000}, {1000, 700, 424, 1720}},
        {{5000, 3000, 500, 2000}, {1280, 1024, 100, 1440}},
        {{800, 600, 0, 2720}, {800, 600, 0, 2720}},  // no screen shows it: not used at all
    };
    for (const auto& c : cases) {
        const WindowGeometry fitted = fittedToScreen(c.saved, screens);
        const auto text = [](const WindowGeometry& g) {
            return std::to_string(g.w) + "x" + std::to_string(g.h) + " at " + std::to_string(g.l) + "," +
                   std::to_string(g.t);
        };
        EXPECT_EQ(text(fitted), text(c.opens)) << text(c.saved);
    }
}

TEST(WindowGeometryFile, DamagedRecordsReadAsAbsentWithAReason)
{
    test::TempDir dir;
    // The reason is optional: a null pointer is accepted.
    EXPECT_FALSE(readWindowGeometry(dir / "missing", nullptr));
    const char* damaged[] = {
        "", "not json", "[1,2,3,4]", R"({"w":1000,"h":700,"t":0})", R"({"w":"1000","h":700,"t":0,"l":0})",
        R"({"w":0,"h":700,"t":0,"l":0})", R"({"w":1e300,"h":700,"t":0,"l":0})", "\xff\xfe\x00",
        // Ranges are checked before a value is narrowed to an int (4294967496 would become 200).
        R"({"w":4294967496,"h":700,"t":0,"l":0})", R"({"w":1200,"h":-4294966496,"t":0,"l":0})",
        R"({"w":100001,"h":700,"t":0,"l":0})", R"({"w":1200,"h":800,"t":1e300,"l":5e9})",
        R"({"w":1200,"h":800,"t":0,"l":2000000000})", R"({"w":1200,"h":800,"t":-1e7,"l":0})",
    };
    std::vector<std::string> contents(std::begin(damaged), std::end(damaged));
    for (const char* file : {"shell/window_size-huge-position.json", "shell/window_size-offscreen.json"})
        contents.push_back(test::readFile(test::dataFile(file)));
    for (const std::string& content : contents) {
        test::writeFile(dir / "window_size", content);
        // Fresh for each record, so a reason found below comes from this very read.
        std::string problem;
        EXPECT_FALSE(readWindowGeometry(dir / "window_size", &problem)) << content;
        EXPECT_FALSE(problem.empty()) << content;
    }
}

TEST(WindowGeometryFile, AFifoInItsPlaceReadsAsAbsentAtOnce)
{
    test::TempDir dir;
    const std::filesystem::path file = dir / "window_size";
    // Opening a FIFO for reading normally blocks until a writer appears, which would hang the
    // start.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const std::string problem = test::withoutWaitingOn(file, [&] {
        std::string why;
        EXPECT_FALSE(readWindowGeometry(file, &why));
        return why;
    });
    EXPECT_EQ(problem, "cannot read: not a regular file");
}

TEST(SettingsFolder, DependsOnWhetherAShellStartedTheProgram)
{
    // Started from a shell, the folder is relative to the working directory and the data folder
    // plays no part.
    EXPECT_EQ(settingsFolder(true, "/home/u/.local/share"), "./kadrello");
    EXPECT_EQ(settingsFolder(false, "/home/u/.local/share"), "/home/u/.local/share/com.brenwick.contact");
}
