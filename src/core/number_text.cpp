/*
 * Parses numbers strictly and splits texts. Both number readers go through one template that trims
 * blanks and accepts the text only when all of it was used; they differ in the type and the error
 * message.
 */
#include "core/number_text.h"

#include <charconv>
#include <string>

#include "core/errors.h"

namespace kadrello::py {
namespace {

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos)
        return {};
    // For " 35 " the first kept index is 1 and the last 2, so 2 - 1 + 1 = 2 characters remain.
    return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

template <typename Number>
bool parsed(std::string_view text, Number& value)
{
    const std::string_view number = trimmed(text);
    const char* end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value);
    // from_chars stops quietly at the first character it cannot use, so "12x" is caught only by
    // the end check. Out-of-range values fail through ec.
    return !number.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

double toFloat(std::string_view text)
{
    double value = 0;
    if (!parsed(text, value))
        throw ValueError("could not convert string to float: '" + std::string(text) + "'");
    return value;
}

long toInt(std::string_view text)
{
    long value = 0;
    if (!parsed(text, value))
        throw ValueError("invalid literal for int() with base 10: '" + std::string(text) + "'");
    return value;
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // At the last piece `at` is npos, and the huge count is cut by substr to what remains.
        pieces.emplace_back(text.substr(start, at - start));
        if (at == std::string_view::npos)
            return pieces;
        start = at + 1;
    }
}

}  // namespace kadrello::py
