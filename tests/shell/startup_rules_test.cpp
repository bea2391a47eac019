#include "shell/startup_rules.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace kadrello;
using namespace kadrello::shell;

TEST(WindowSizeRule, SmallScreensGetTheSmallWindow)
{
    struct Case { int screenW, screenH, w, h; };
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

TEST(WindowGeometryFile, RoundTripsAndIsUsableOnlyWithTopAndLeftNotNegative)
{
    test::TempDir dir;
    struct Case { WindowGeometry geometry; bool usable; };
    const Case cases[] = {
        {{1000, 700, 60, 0}, true}, {{1000, 700, 0, 120}, true}, {{1000, 700, 60, -8}, false},
        {{3000, 700, 10, 10}, true}, {{1000, 700, -1, 5}, false},
    };
    for (const auto& c : cases) {
        writeWindowGeometry(dir / "window_size", c.geometry);
        std::string problem;
        const auto read = readWindowGeometry(dir / "window_size", &problem);
        ASSERT_TRUE(read) << problem;
        EXPECT_EQ(read->w, c.geometry.w);
        EXPECT_EQ(read->h, c.geometry.h);
        EXPECT_EQ(read->t, c.geometry.t);
        EXPECT_EQ(read->l, c.geometry.l);
        EXPECT_EQ(geometryIsUsable(*read), c.usable);
    }
}

TEST(WindowGeometryFile, DamagedRecordsReadAsAbsentWithAReason)
{
    test::TempDir dir;
    EXPECT_FALSE(readWindowGeometry(dir / "missing", nullptr));
    const char* damaged[] = {
        "", "not json", "[1,2,3,4]", R"({"w":1000,"h":700,"t":0})", R"({"w":"1000","h":700,"t":0,"l":0})",
        R"({"w":0,"h":700,"t":0,"l":0})", R"({"w":1e300,"h":700,"t":0,"l":0})", "\xff\xfe\x00",
    };
    for (const char* content : damaged) {
        test::writeFile(dir / "window_size", content);
        std::string problem;
        EXPECT_FALSE(readWindowGeometry(dir / "window_size", &problem)) << content;
        EXPECT_FALSE(problem.empty()) << content;
    }
}

TEST(SettingsFolder, DependsOnWhetherAShellStartedTheProgram)
{
    EXPECT_EQ(settingsFolder(true, "/home/u/.local/share"), "./kadrello");
    EXPECT_EQ(settingsFolder(false, "/home/u/.local/share"), "/home/u/.local/share/com.brenwick.contact");
}
