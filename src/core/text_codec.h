#pragma once
// Strict decoders for the text files the operator edits: the size tables (Shift_JIS, as spreadsheet
// programs on the studio machines save them) and the small UTF-8 setting files. A byte sequence that
// does not decode is an error, never a replacement character: a table read half-way would give wrong
// print sizes without anyone noticing.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace kadrello {

// Raised when bytes are not valid in the expected encoding; byteOffset is where the bad sequence starts.
class TextDecodeError : public Error {
public:
    TextDecodeError(const std::string& message, std::size_t byteOffset);
    std::size_t byteOffset() const { return byteOffset_; }

private:
    std::size_t byteOffset_;
};

// Shift_JIS in the JIS X 0208 repertoire only: pairs that only the Windows code page adds (circled
// digits, NEC and IBM extensions) are refused, 0x5C is the backslash and 0x7E the tilde.
std::u32string decodeShiftJis(std::string_view bytes);

// UTF-8 as the Unicode standard defines it: overlong forms, surrogates and truncated sequences fail.
std::u32string decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u32string_view text);

}  // namespace kadrello
