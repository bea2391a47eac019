#pragma once
// The text of a name plate. A plate's QR code holds the plate text as UTF-16 code units, each written
// as a base-92 numeral (least significant digit first) over the printable ASCII characters "!" to "~"
// without "A" and "Q"; "A" separates the numerals. The decoded text names a person's output files, so
// a payload is accepted only when its text can stand as a file name.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kadrello::plates {

// The base of the numerals: the number of digits in the table.
inline constexpr int kNumeralBase = 92;

// Longest accepted plate text in UTF-8 bytes: the output names add a number in brackets, ".jpg" and
// the writer's temporary suffix, and must stay within the 255 bytes a file name may have.
inline constexpr std::size_t kMaxPlateTextBytes = 200;

// The digit table: "!" 0, "/" 14, "0" 15, ... "@" 31, "B" 32, ... "P" 46, "R" 47, ... "~" 91.
// The window keeps a copy as its `taiouList`.
const std::map<char, int>& taiouList();

// The value of one digit, or -1 for a character that is no digit ("A", "Q", anything outside "!"-"~").
int digitValue(char c);

// The plate text of a payload, UTF-8, with the ten characters that file names may not hold replaced by
// their full-width forms. Nothing when the payload is not a plate code or its text cannot name a file:
// a character outside the digit table, a numeral of value 0 or above U+10FFFF, a low surrogate without
// its high surrogate, an empty text, control characters, a leading "." (hidden names, "." and ".."),
// or more than kMaxPlateTextBytes bytes.
std::optional<std::string> decodePlateText(std::string_view payload);

}  // namespace kadrello::plates
