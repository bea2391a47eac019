#pragma once
// Numbers, truth values and "nothing" printed the way the diagnostics and file names expect them:
// 2.5 as "2.5", 3.0 as "3.0", 1e-05 as "1e-05", true as "True", an absent value as "None".
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kadrello::py {

std::string str(double x);          // shortest text that reads back as x, with ".0" for whole values
std::string str(std::int64_t x);
std::string str(bool x);            // "True" / "False"

struct None {};

// One item of a diagnostic line.
using PrintItem = std::variant<None, bool, std::int64_t, double, std::string>;

// Items separated by one blank, as a print of several values writes them (without the line break).
std::string joinForPrint(std::initializer_list<PrintItem> items);
// Writes joinForPrint(items) and a line break to standard output and flushes it.
void print(std::initializer_list<PrintItem> items);

}  // namespace kadrello::py
