#pragma once
// Texts taken apart the way the size tables and file names were designed around: numbers read as the
// interpreter's float() and int() read them (blanks around allowed, anything else fails with
// ValueError), and a text split at a separator.
#include <string>
#include <string_view>
#include <vector>

namespace kadrello::py {

double toFloat(std::string_view text);
long toInt(std::string_view text);

// The pieces between the separators, empty ones included: "a::b" gives "a", "", "b"; "" gives "".
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace kadrello::py
