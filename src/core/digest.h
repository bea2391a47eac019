#pragma once
// Content digests, to know a file by what it holds rather than by its name.
#include <string>
#include <string_view>

namespace kadrello {

// SHA-256 of `bytes`, as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace kadrello
