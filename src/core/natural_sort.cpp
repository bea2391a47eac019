/*
 * Compares names by cutting both into alternating text and number chunks and walking the two chunk
 * lists side by side until one pair differs. The sort builds on that comparison, so the chunks are
 * cut anew for every pair it compares. Invalid UTF-8 does not fail; it takes part as U+FFFD.
 */
#include "core/natural_sort.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <variant>

namespace kadrello {
namespace {

// A name splits into alternating text and number chunks; a leading number gets an empty text chunk
// before it, so chunks at the same position are always of the same kind.
struct Chunks {
    std::vector<std::u32string> texts;
    std::vector<std::string> numbers;  // decimal value without leading zeros ("0" for zero)
};

// "IMG_10a" gives texts "IMG_", "a" and number "10"; "10a" gives texts "", "a" and number "10"; an
// empty name gives one empty text.
Chunks splitIntoChunks(std::string_view name)
{
    Chunks chunks;
    std::u32string text;
    std::string number;
    bool inNumber = false;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(name.size());
    auto flushNumber = [&] {
        const auto firstNonZero = number.find_first_not_of('0');
        chunks.numbers.push_back(firstNonZero == std::string::npos ? "0" : number.substr(firstNonZero));
        number.clear();
    };
    while (i < length) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, length, c);
        if (c < 0)
            c = 0xFFFD;
        // Decimal digits of every script count, so a full-width ３ is stored as '3' and equals the
        // ASCII digit.
        const int32_t digit = u_charDigitValue(c);
        const bool isDigit = digit >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
        if (isDigit) {
            if (!inNumber) {
                chunks.texts.push_back(text);
                text.clear();
                inNumber = true;
            }
            number.push_back(static_cast<char>('0' + digit));
        } else {
            if (inNumber) {
                flushNumber();
                inNumber = false;
            }
            text.push_back(static_cast<char32_t>(c));
        }
    }
    // A name ending in digits gets no empty text after its last number, so "a1" has two chunks and
    // sorts before "a1b" with three.
    if (inNumber)
        flushNumber();
    else if (!text.empty() || chunks.texts.empty())
        chunks.texts.push_back(text);
    return chunks;
}

// Without leading zeros the longer number is the larger one, and equal lengths compare digit by
// digit. Kept as text, a run of digits of any length cannot overflow.
int compareNumbers(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

int naturalCompare(std::string_view a, std::string_view b)
{
    const Chunks left = splitIntoChunks(a);
    const Chunks right = splitIntoChunks(b);
    // Interleave: text0, number0, text1, number1, ...
    const size_t leftCount = left.texts.size() + left.numbers.size();
    const size_t rightCount = right.texts.size() + right.numbers.size();
    for (size_t k = 0; k < std::min(leftCount, rightCount); ++k) {
        int order;
        if (k % 2 == 0) {
            const auto& x = left.texts[k / 2];
            const auto& y = right.texts[k / 2];
            order = x < y ? -1 : (x == y ? 0 : 1);
        } else {
            order = compareNumbers(left.numbers[k / 2], right.numbers[k / 2]);
        }
        if (order != 0)
            return order;
    }
    // All shared chunks are equal here, so the name that ends first sorts first.
    if (leftCount == rightCount)
        return 0;
    return leftCount < rightCount ? -1 : 1;
}

void naturalSort(std::vector<std::string>& names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
}

}  // namespace kadrello
