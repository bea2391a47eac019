/*
 * Compares the text the py helpers give for reals, integers, flags and None with what Python
 * prints. It goes from single reals, through items joined into one line, to that line arriving on
 * standard output.
 */
#include "core/pyformat.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/test_support.h"

using namespace kadrello;

TEST(PyFormat, PrintsRealsLikeTheirShortestRepr)
{
    struct Case { double x; const char* text; };
    // The exponent form begins below 0.0001 and at 1e16, with at least two exponent digits:
    // 0.00001 gives 1e-05, while 9999999999999998.0 is still written out.
    const Case cases[] = {
        {0.0, "0.0"}, {-0.0, "-0.0"}, {1.0, "1.0"}, {2.5, "2.5"}, {0.1, "0.1"}, {-3.75, "-3.75"},
        {1200.0, "1200.0"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.5e-7, "1.5e-07"},
        {1e16, "1e+16"}, {123456789012345678.0, "1.2345678901234568e+17"}, {9999999999999998.0, "9999999999999998.0"},
        {0.1 + 0.2, "0.30000000000000004"}, {1181.1023622047244, "1181.1023622047244"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::str(c.x), c.text);
}

TEST(PyFormat, JoinsPrintItemsWithBlanks)
{
    EXPECT_EQ(py::joinForPrint({std::string("MONITOR SIZE:"), std::int64_t{1440}, std::int64_t{900}, false}),
              "MONITOR SIZE: 1440 900 False");
    // The first item's own trailing blank stays and the separator follows it, hence two blanks
    // before 1000.
    EXPECT_EQ(py::joinForPrint({std::string("SET WINDOW SIZE IS "), std::int64_t{1000}, std::int64_t{700},
                                std::int64_t{0}, std::int64_t{60}}),
              "SET WINDOW SIZE IS  1000 700 0 60");
    EXPECT_EQ(py::joinForPrint({true, py::None{}, 0.5}), "True None 0.5");
    EXPECT_EQ(py::joinForPrint({}), "");
}

TEST(PyFormat, PrintGoesToStandardOutput)
{
    // The capture has to be in place before print runs.
    test::StdoutCapture capture;
    py::print({std::string("MY VERSION:"), std::string("2.7.3")});
    EXPECT_EQ(capture.finish(), "MY VERSION: 2.7.3\n");
}
