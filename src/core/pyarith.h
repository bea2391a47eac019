#pragma once
// Arithmetic with the semantics the photo-size formulas were designed around: rounding halves to even,
// truncation toward zero, floor division and modulo, and division by zero that fails instead of
// yielding infinity. Use these everywhere a size, offset or page count is computed.
#include <cstdint>

namespace kadrello::py {

// round(x): the nearest integer, halves to even. Fails (ValueError) on NaN, infinity and values beyond
// 64 bits.
std::int64_t round(double x);
// round(x, ndigits): the double nearest to x rounded to ndigits decimals, halves to even on the exact
// binary value of x (so round(2.675, 2) is 2.67, as the decimal digits of x say).
double round(double x, int ndigits);
// int(x): truncation toward zero. Fails (ValueError) on NaN, infinity and values beyond 64 bits.
std::int64_t trunc(double x);
// a / b as a real division; b == 0 fails with ZeroDivisionError.
double div(double a, double b);
// a // b and a % b with the sign of b (floor semantics); b == 0 fails with ZeroDivisionError.
std::int64_t floorDiv(std::int64_t a, std::int64_t b);
std::int64_t floorMod(std::int64_t a, std::int64_t b);
double floorDiv(double a, double b);
double floorMod(double a, double b);
// ceil(a / b) for page counts; b == 0 fails with ZeroDivisionError.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b);

}  // namespace kadrello::py
