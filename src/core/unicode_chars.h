#pragma once
// Character classes as the setting files are judged: a "digit" in a number cell is any Unicode decimal
// digit (full-width digits typed with a Japanese input method count), white space is Unicode white
// space (the full-width space included).
#include <string>
#include <string_view>

namespace kadrello::unicode {

// General category Nd.
bool isDecimalDigit(char32_t c);
// 0-9 for a decimal digit, -1 otherwise.
int decimalDigitValue(char32_t c);
// Numeric type decimal or digit: also superscript and circled-style digits that have no decimal value.
bool isDigitCharacter(char32_t c);
bool isSpace(char32_t c);

// The text without white space at either end.
std::u32string_view strip(std::u32string_view text);

}  // namespace kadrello::unicode
