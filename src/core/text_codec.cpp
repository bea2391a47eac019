/*
 * Converts table text between bytes and UTF-32 code points: Shift_JIS through iconv, UTF-8 through
 * ICU's macros. Decoding is strict and throws TextDecodeError with the position of the first
 * unreadable byte, while encoding never rejects a character but writes a replacement for it.
 */
#include "core/text_codec.h"

#include <cerrno>
#include <iconv.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace kadrello {
namespace {

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::unique_ptr<void, IconvCloser> openShiftJisDecoder()
{
    // The byte order is named so that readUtf32Le can put the characters together the same way on
    // any machine.
    iconv_t cd = iconv_open("UTF-32LE", "SHIFT_JIS");
    // iconv_open reports failure as -1, not null, so this must be checked before the unique_ptr
    // takes over and would close it.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error("Shift_JIS decoder is not available (iconv)");
    return std::unique_ptr<void, IconvCloser>(cd);
}

char32_t readUtf32Le(const unsigned char* p)
{
    return static_cast<char32_t>(p[0]) | static_cast<char32_t>(p[1]) << 8 |
           static_cast<char32_t>(p[2]) << 16 | static_cast<char32_t>(p[3]) << 24;
}

// glibc follows JIS X 0201 for the two single bytes that the table files use as ASCII.
char32_t asciiForJisRoman(char32_t c)
{
    if (c == U'\u00A5')
        return U'\\';
    if (c == U'\u203E')
        return U'~';
    return c;
}

}  // namespace

TextDecodeError::TextDecodeError(const std::string& message, std::size_t byteOffset)
    : Error(message), byteOffset_(byteOffset)
{
}

std::u32string decodeShiftJis(std::string_view bytes)
{
    auto decoder = openShiftJisDecoder();
    // Every input byte yields at most one character of four bytes.
    std::vector<unsigned char> out(bytes.size() * 4 + 4);
    // iconv's interface wants a non-const pointer, though it only moves the pointer and does not
    // write to the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = reinterpret_cast<char*>(out.data());
    std::size_t outLeft = out.size();
    if (iconv(static_cast<iconv_t>(decoder.get()), &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        // On an error iconv leaves the input at the start of the sequence it could not convert, so
        // the bytes used up are its offset. A two-byte character cut off at the end fails here
        // too.
        const std::size_t offset = bytes.size() - inLeft;
        // The message counts bytes from 1, the stored offset from 0.
        throw TextDecodeError("Shift_JIS として読めないバイトがあります（" + std::to_string(offset + 1) +
                                  "バイト目）",
                              offset);
    }
    const std::size_t produced = out.size() - outLeft;
    std::u32string text;
    text.reserve(produced / 4);
    for (std::size_t i = 0; i + 4 <= produced; i += 4)
        text.push_back(asciiForJisRoman(readUtf32Le(out.data() + i)));
    return text;
}

std::u32string decodeUtf8(std::string_view bytes)
{
    std::u32string text;
    // Each character takes at least one byte, so the byte count is enough room.
    text.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // U8_NEXT moves i on even when the sequence is bad, so the start is kept for the error.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            throw TextDecodeError("UTF-8 として読めないバイトがあります（" + std::to_string(start + 1) +
                                      "バイト目）",
                                  static_cast<std::size_t>(start));
        text.push_back(static_cast<char32_t>(c));
    }
    return text;
}

std::string encodeUtf8(std::u32string_view text)
{
    std::string bytes;
    // Only a lower bound, exact for pure ASCII; other characters take two to four bytes and let
    // the string grow.
    bytes.reserve(text.size());
    for (char32_t c : text) {
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        UBool failed = false;
        U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
        if (failed)
            bytes += "\xEF\xBF\xBD";  // a lone surrogate cannot be written; keep the text readable
        else
            bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace kadrello
