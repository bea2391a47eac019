/*
 * Holds the py helpers for rounding, truncating and dividing to Python's rules where plain C++
 * arithmetic would answer differently: ties go to even, quotients are floored, and a value without
 * an integer or a zero divisor throws. The tests mostly walk tables of worked cases and share no
 * state, so they can run in any order.
 */
#include "core/pyarith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"

using namespace kadrello;

TEST(PyArith, RoundsHalvesToEven)
{
    struct Case { double x; std::int64_t expected; };
    // A tie goes to the even neighbour on both sides of zero: 1.5 and 2.5 both give 2, -2.5 gives
    // -2.
    const Case cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999999999999996, 2}, {1181.1023622047244, 1181}, {413.38582677165357, 413}, {7.0, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::round(c.x), c.expected) << c.x;
}

TEST(PyArith, RoundsToDecimalsOnTheExactBinaryValue)
{
    struct Case { double x; int digits; double expected; };
    // 0.375 is stored exactly, so it is a true tie between 0.37 and 0.38 and the even last digit
    // wins. Negative digits round left of the point: 1234.5 at -1 is 123.45 tens, hence 1230.
    const Case cases[] = {
        {2.675, 2, 2.67},   // 2.675 is stored just below the half
        {0.125, 2, 0.12},   // exact tie: to even
        {0.375, 2, 0.38},
        {1.0000000001, 3, 1.0},
        {-1.25, 1, -1.2},
        {1234.5, -1, 1230.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(py::round(c.x, c.digits), c.expected) << c.x << " " << c.digits;
}

TEST(PyArith, TruncatesTowardZero)
{
    EXPECT_EQ(py::trunc(2.9), 2);
    EXPECT_EQ(py::trunc(-2.9), -2);
    // Flooring would give -1 here.
    EXPECT_EQ(py::trunc(-0.1), 0);
    EXPECT_THROW(py::trunc(std::nan("")), ValueError);
    EXPECT_THROW(py::trunc(std::numeric_limits<double>::infinity()), ValueError);
    EXPECT_THROW(py::round(std::nan("")), ValueError);
    // Beyond 64 bits there is no integer to give; the edges of the range still convert.
    EXPECT_EQ(py::trunc(5e9), 5000000000);
    // The range is lopsided: -2^63 is the lowest int64 and converts, while 2^63 is one past the
    // highest and must throw. The highest int64 turned into a double rounds up to 2^63, so a check
    // against it has to exclude equality.
    EXPECT_EQ(py::trunc(-0x1p63), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(py::round(0x1p62), std::int64_t{1} << 62);
    for (const double huge : {1e300, -1e300, 0x1p63, -0x1p64}) {
        EXPECT_THROW(py::trunc(huge), ValueError) << huge;
        EXPECT_THROW(py::round(huge), ValueError) << huge;
    }
}

TEST(PyArith, FloorDivisionAndModuloTakeTheDivisorsSign)
{
    struct Case { std::int64_t a, b, quotient, remainder; };
    // Each row keeps a = b * quotient + remainder: -7 = 2 * -4 + 1. C++ division would give -3 and
    // -1 for the same pair.
    const Case cases[] = {
        {7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {0, 5, 0, 0}, {6, 3, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py::floorDiv(c.a, c.b), c.quotient) << c.a << "//" << c.b;
        EXPECT_EQ(py::floorMod(c.a, c.b), c.remainder) << c.a << "%" << c.b;
    }
    EXPECT_DOUBLE_EQ(py::floorMod(-7.5, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(py::floorDiv(-7.5, 2.0), -4.0);
    EXPECT_DOUBLE_EQ(py::floorMod(7.5, -2.0), -0.5);
    // A zero remainder takes the divisor's sign too. The sign bit is asked for because -0.0 == 0.0
    // would hide a difference.
    EXPECT_TRUE(std::signbit(py::floorMod(4.0, -2.0)));
    EXPECT_EQ(py::ceilDiv(7, 3), 3);
    EXPECT_EQ(py::ceilDiv(6, 3), 2);
    EXPECT_EQ(py::ceilDiv(0, 3), 0);
}

TEST(PyArith, DivisionByZeroFails)
{
    EXPECT_THROW(py::div(1.0, 0.0), ZeroDivisionError);
    // Negative zero counts as zero; plain floating division would quietly give NaN here and
    // infinity for 1.0 / 0.0.
    EXPECT_THROW(py::div(0.0, -0.0), ZeroDivisionError);
    EXPECT_THROW(py::floorDiv(std::int64_t{1}, std::int64_t{0}), ZeroDivisionError);
    EXPECT_THROW(py::floorMod(1.0, 0.0), ZeroDivisionError);
    EXPECT_THROW(py::ceilDiv(1, 0), ZeroDivisionError);
    EXPECT_DOUBLE_EQ(py::div(1.0, 4.0), 0.25);
}
