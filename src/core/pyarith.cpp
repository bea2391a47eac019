#include "core/pyarith.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/errors.h"

namespace kadrello::py {
namespace {

void requireFinite(double x, const char* what)
{
    if (std::isnan(x))
        throw ValueError(std::string("cannot convert float NaN to integer in ") + what);
    if (std::isinf(x))
        throw ValueError(std::string("cannot convert float infinity to integer in ") + what);
}

// A whole number outside the 64-bit range has no integer here (Python's would grow); converting it
// anyway is undefined behaviour, so it fails like the other floats without an integer.
std::int64_t toInt64(double whole, const char* what)
{
    requireFinite(whole, what);
    if (whole < -0x1p63 || whole >= 0x1p63)
        throw ValueError(std::string("float too large to convert to integer in ") + what);
    return static_cast<std::int64_t>(whole);
}

void requireNonZero(double b)
{
    if (b == 0)
        throw ZeroDivisionError("division by zero");
}

}  // namespace

std::int64_t round(double x)
{
    // nearbyint rounds in the current mode, which is to-nearest-even unless someone changed it.
    return toInt64(std::nearbyint(x), "round");
}

double round(double x, int ndigits)
{
    if (!std::isfinite(x))
        return x;
    if (ndigits > 300 || ndigits < -300)
        return x;
    // printf rounds the exact binary value correctly with ties to even, which is what a decimal
    // round of a binary double means.
    if (ndigits >= 0) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "%.*f", ndigits, x);
        return std::strtod(buffer, nullptr);
    }
    const double scale = std::pow(10.0, -ndigits);
    return std::nearbyint(x / scale) * scale;
}

std::int64_t trunc(double x)
{
    return toInt64(std::trunc(x), "int");
}

double div(double a, double b)
{
    requireNonZero(b);
    return a / b;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    requireNonZero(static_cast<double>(b));
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b)
{
    requireNonZero(static_cast<double>(b));
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0)))
        r += b;
    return r;
}

namespace {

// The interpreter's float divmod, step for step, so that edge cases round the same way.
std::pair<double, double> floatDivmod(double a, double b)
{
    requireNonZero(b);
    double mod = std::fmod(a, b);
    double quotient = (a - mod) / b;
    if (mod != 0) {
        if ((b < 0) != (mod < 0)) {
            mod += b;
            quotient -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, b);
    }
    double floorQuotient;
    if (quotient != 0) {
        floorQuotient = std::floor(quotient);
        if (quotient - floorQuotient > 0.5)
            floorQuotient += 1.0;
    } else {
        floorQuotient = std::copysign(0.0, a / b);
    }
    return {floorQuotient, mod};
}

}  // namespace

double floorMod(double a, double b)
{
    return floatDivmod(a, b).second;
}

double floorDiv(double a, double b)
{
    return floatDivmod(a, b).first;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b)
{
    return -floorDiv(-a, b);
}

}  // namespace kadrello::py
