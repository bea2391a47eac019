/*
 * Classifies code points by ICU's Unicode property data and trims text with the same white-space
 * test.
 */
#include "core/unicode_chars.h"

#include <unicode/uchar.h>

namespace kadrello::unicode {

bool isDecimalDigit(char32_t c)
{
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

int decimalDigitValue(char32_t c)
{
    return isDecimalDigit(c) ? u_charDigitValue(static_cast<UChar32>(c)) : -1;
}

bool isDigitCharacter(char32_t c)
{
    const int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    // A superscript two passes here, yet decimalDigitValue gives -1 for it.
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool isSpace(char32_t c)
{
    return u_isspace(static_cast<UChar32>(c));
}

std::u32string_view strip(std::u32string_view text)
{
    // Text of white space alone ends empty, where front() and back() are undefined.
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    // Still views the caller's characters, which must outlive it.
    return text;
}

}  // namespace kadrello::unicode
