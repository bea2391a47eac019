#pragma once
// Numbers read from texts the way the interpreter's float() and int() read them from the size tables
// and the option controls: blanks around the number are allowed, anything else fails with ValueError.
#include <string_view>

namespace kadrello::py {

double toFloat(std::string_view text);
long toInt(std::string_view text);

}  // namespace kadrello::py
