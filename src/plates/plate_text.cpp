#include "plates/plate_text.h"

#include "core/text_codec.h"

#include <cstdint>
#include <vector>

namespace kadrello::plates {
namespace {

constexpr char32_t kHighFirst = 0xD800, kHighLast = 0xDBFF;
constexpr char32_t kLowFirst = 0xDC00, kLowLast = 0xDFFF;
constexpr char32_t kLargestCodePoint = 0x10FFFF;
constexpr char32_t kBrokenPair = U'\u25A0';  // "■" stands for a high surrogate followed by no low one

bool isHigh(char32_t v) { return v >= kHighFirst && v <= kHighLast; }
bool isLow(char32_t v) { return v >= kLowFirst && v <= kLowLast; }

// The values of the numerals between the separators. Nothing when a character is no digit or a value
// leaves the range of characters; the value 0 is returned and refused by the caller.
std::optional<std::vector<char32_t>> numeralValues(std::string_view payload) {
    std::vector<char32_t> values;
    std::uint32_t value = 0;
    std::uint32_t weight = 1;  // stops growing past the largest character, so nothing overflows
    for (std::size_t i = 0; i <= payload.size(); ++i) {
        if (i == payload.size() || payload[i] == 'A') {
            values.push_back(value);
            value = 0;
            weight = 1;
            continue;
        }
        const int digit = digitValue(payload[i]);
        if (digit < 0) return std::nullopt;
        if (digit != 0) {  // a "!" adds nothing however far up it stands
            if (weight > kLargestCodePoint) return std::nullopt;
            value += static_cast<std::uint32_t>(digit) * weight;
            if (value > kLargestCodePoint) return std::nullopt;
        }
        if (weight <= kLargestCodePoint) weight *= kNumeralBase;
    }
    return values;
}

// Code units to characters: a high surrogate waits for its low one; a second high surrogate replaces
// the one held; a held high surrogate with anything else gives "■"; one left at the end is dropped.
std::optional<std::u32string> joinSurrogates(const std::vector<char32_t>& values) {
    std::u32string text;
    std::optional<char32_t> held;
    for (char32_t v : values) {
        if (v == 0) return std::nullopt;  // an empty numeral, or one of "!" only: no character
        if (isHigh(v)) {
            held = v;
        } else if (!held) {
            if (isLow(v)) return std::nullopt;
            text.push_back(v);
        } else if (isLow(v)) {
            text.push_back(0x10000 + (*held - kHighFirst) * 0x400 + (v - kLowFirst));
            held.reset();
        } else {
            text.push_back(kBrokenPair);
            held.reset();
        }
    }
    return text;
}

char32_t fileNameForm(char32_t c) {
    switch (c) {
    case U'\\': return U'\uFFE5';
    case U';': return U'\uFF1B';
    case U'/': return U'\uFF0F';
    case U':': return U'\uFF1A';
    case U'*': return U'\uFF0A';
    case U'?': return U'\uFF1F';
    case U'"': return U'\u201D';
    case U'>': return U'\uFF1E';
    case U'<': return U'\uFF1C';
    case U'|': return U'\uFF5C';
    default: return c;
    }
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool canNameFile(const std::u32string& text, const std::string& utf8) {
    if (text.empty() || text.front() == U'.' || utf8.size() > kMaxPlateTextBytes) return false;
    for (char32_t c : text)
        if (isControl(c)) return false;
    return true;
}

}  // namespace

const std::map<char, int>& taiouList() {
    static const std::map<char, int> table = [] {
        std::map<char, int> digits;
        for (char c = '!'; c <= '~'; ++c)
            if (c != 'A' && c != 'Q') digits.emplace(c, static_cast<int>(digits.size()));
        return digits;
    }();
    return table;
}

int digitValue(char c) {
    if (c < '!' || c > '~' || c == 'A' || c == 'Q') return -1;
    return (c - '!') - (c > 'A' ? 1 : 0) - (c > 'Q' ? 1 : 0);
}

std::optional<std::string> decodePlateText(std::string_view payload) {
    const auto values = numeralValues(payload);
    if (!values) return std::nullopt;
    auto text = joinSurrogates(*values);
    if (!text) return std::nullopt;
    for (char32_t& c : *text) c = fileNameForm(c);
    std::string utf8 = encodeUtf8(*text);
    if (!canNameFile(*text, utf8)) return std::nullopt;
    return utf8;
}

}  // namespace kadrello::plates
