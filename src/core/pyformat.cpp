/*
 * Formats values as text by rebuilding the interpreter's float notation from the shortest digits
 * that read back as the same double. The digits and their exponent are taken from to_chars, and
 * str() then places the point itself. The print functions put each item through the str() overload
 * of its type and join the results.
 */
#include "core/pyformat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace kadrello::py {
namespace {

// Shortest round-trip digits of x with its decimal exponent: x = 0.d1d2d3... × 10^exponent.
void shortestDigits(double x, std::string& digits, int& exponent)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const auto e = text.find('e');
    const std::string mantissa = text.substr(0, e);
    // Scientific form has one digit before the point, the 0.ddd form none, hence the + 1: 2.5 is
    // written "2.5e+00" and gives digits "25" with exponent 1.
    exponent = std::stoi(text.substr(e + 1)) + 1;
    digits.clear();
    for (char c : mantissa)
        if (c != '.' && c != '-')
            digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

}  // namespace

std::string str(double x)
{
    if (std::isnan(x))
        return "nan";
    if (std::isinf(x))
        return x > 0 ? "inf" : "-inf";
    // signbit also sees the sign of negative zero, which x < 0 would miss, so -0.0 prints as
    // "-0.0".
    std::string sign = std::signbit(x) ? "-" : "";
    if (x == 0)
        return sign + "0.0";
    std::string digits;
    int exponent = 0;
    shortestDigits(std::fabs(x), digits, exponent);
    const int decimalPoint = exponent;  // digits before the point
    // Like the interpreter's repr: positional for 1e-4 <= |x| < 1e16, scientific otherwise.
    if (decimalPoint > -4 && decimalPoint <= 16) {
        std::string out;
        if (decimalPoint <= 0) {
            // 0.001 has digits "1" and exponent -2, so two zeros go between the point and the
            // digit.
            out = "0." + std::string(-decimalPoint, '0') + digits;
        } else if (static_cast<int>(digits.size()) <= decimalPoint) {
            // 300 has digits "3" and exponent 3: two zeros fill up the whole part, and ".0" marks
            // it as a float.
            out = digits + std::string(decimalPoint - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, decimalPoint) + "." + digits.substr(decimalPoint);
        }
        return sign + out;
    }
    std::string out = digits.substr(0, 1);
    if (digits.size() > 1)
        out += "." + digits.substr(1);
    // Back to one digit before the point: 1e-05 has exponent -4 and shows -5, padded to two
    // digits.
    const int shown = decimalPoint - 1;
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", shown < 0 ? '-' : '+', std::abs(shown));
    return sign + out + exp;
}

std::string str(std::int64_t x)
{
    return std::to_string(x);
}

std::string str(bool x)
{
    return x ? "True" : "False";
}

std::string joinForPrint(std::initializer_list<PrintItem> items)
{
    std::string line;
    bool first = true;
    for (const auto& item : items) {
        if (!first)
            line += ' ';
        first = false;
        std::visit(
            [&line](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // Chosen at compile time, since str() has no overload for None or for a string.
                if constexpr (std::is_same_v<T, None>)
                    line += "None";
                else if constexpr (std::is_same_v<T, std::string>)
                    line += value;
                else
                    line += str(value);
            },
            item);
    }
    return line;
}

void print(std::initializer_list<PrintItem> items)
{
    // The line break is joined on first so that the whole line goes out in one write.
    const std::string line = joinForPrint(items) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kadrello::py
