#include "sizes/manual_size.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <optional>

#include "core/text_codec.h"
#include "core/unicode_chars.h"
#include "sizes/crop_params.h"

namespace kadrello::sizes {
namespace {

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A number beyond the range of double reads as 0 (underflow) or infinity (overflow); from_chars does
// not say which, the C library does.
double outOfRangeValue(const char* text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(text, nullptr, cLocale);
}

// Reads the whole of `s` as a decimal floating-point number; nothing when it is not one.
std::optional<double> parseDecimal(std::string_view s)
{
    std::u32string text;
    try {
        text = decodeUtf8(s);
    } catch (const TextDecodeError&) {
        return std::nullopt;
    }
    std::string number = encodeUtf8(unicode::strip(text));
    std::size_t i = 0;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-'))
        negative = number[i++] == '-';
    std::size_t digits = 0;
    const std::size_t bodyStart = i;
    while (i < number.size() && isAsciiDigit(number[i]))
        ++i, ++digits;
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && isAsciiDigit(number[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-'))
            ++i;
        const std::size_t exponentStart = i;
        while (i < number.size() && isAsciiDigit(number[i]))
            ++i;
        if (i == exponentStart)
            return std::nullopt;
    }
    if (i != number.size())
        return std::nullopt;
    double value = 0;
    const char* first = number.data() + bodyStart;
    const auto [end, error] = std::from_chars(first, number.data() + number.size(), value);
    if (end != number.data() + number.size())
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        value = outOfRangeValue(first);
    else if (error != std::errc())
        return std::nullopt;
    return negative ? -value : value;
}

// One text of the dialog, and what can be printed of it in millimetres; a pixel is a tenth of one (pixel
// sizes are printed at 254 dpi).
struct Item {
    const std::string* text;
    const char* label;
    bool mustBeAboveZero;
    double low, high;
    bool upToHeight;  // the upper limit is the height instead of `high`
};

// "45", "4.5", "0.001": the shortest text that shows the value in the range messages.
std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

struct Range {
    double low, high;
    std::string span;  // "1～500mm"
    std::string note;  // what the upper limit follows, or ""
};

Range printableRange(const Item& item, bool pixels, double height)
{
    const double scale = pixels ? 10 : 1;
    const double low = item.low * scale, high = item.upToHeight ? height : item.high * scale;
    return {low, high, shortNumber(low) + "～" + shortNumber(high) + (pixels ? "ピクセル" : "mm"),
            item.upToHeight ? "高さ以下" : ""};
}

// A text that is no number of the unit's form: the form asked for, and the range, so that the operator
// need not find the range by a second try.
std::string formMessage(bool pixels, const Item& item, const Range& range)
{
    const std::string lead = pixels ? "ピクセルは正の整数で入力してください。" : "ミリメートルは正の小数で入力してください。";
    return lead + "（" + item.label + "：" + range.span + (range.note.empty() ? "" : "、" + range.note) + "）";
}

std::string rangeMessage(const Item& item, const Range& range)
{
    return std::string(item.label) + "は" + range.span + (range.note.empty() ? "" : "（" + range.note + "）") +
           "の範囲で入力してください。";
}

// The message of the item's text: its form, then its range; "" when it is usable.
std::string itemMessage(const Item& item, bool pixels, double height)
{
    const std::string& text = *item.text;
    // A digit character without a decimal value (a superscript two) is a pixel count by form but
    // has no number to build the size from.
    const auto value = parseDecimal(text);
    bool usable = pixels ? is_positive_integer(text) && value : is_positive_float(text);
    if (usable && item.mustBeAboveZero)
        usable = *value > 0;
    const Range range = printableRange(item, pixels, height);
    if (!usable)
        return formMessage(pixels, item, range);
    if (*value < range.low || *value > range.high)
        return rangeMessage(item, range);
    return {};
}

}  // namespace

bool is_positive_integer(std::string_view s)
{
    std::u32string text;
    try {
        text = decodeUtf8(s);
    } catch (const TextDecodeError&) {
        return false;
    }
    if (text.empty())
        return false;
    for (char32_t c : text)
        if (!unicode::isDigitCharacter(c))
            return false;
    return true;
}

bool is_positive_float(std::string_view s)
{
    const auto value = parseDecimal(s);
    return value && std::isfinite(*value) && *value >= 0;
}

std::pair<bool, std::string> checkfreeSetting(const std::string& unit_text, const std::string& width_text,
                                              const std::string& height_text, const std::string& margin_text,
                                              const std::string& face_size_text,
                                              const std::string& top_margin_text)
{
    const std::array<Item, 5> items = {{
        {&width_text, "幅", true, kManualSideMin, kManualSideMax, false},
        {&height_text, "高さ", true, kManualSideMin, kManualSideMax, false},
        {&margin_text, "マージン", false, 0, kManualMarginMax, false},
        {&face_size_text, "顔のサイズ", true, kManualSideMin, 0, true},
        {&top_margin_text, "天～頭頂", false, 0, 0, true},
    }};
    for (const Item& item : items)
        if (item.text->empty())
            return {true, "すべての項目を入力してください。"};
    const bool pixels = unit_text == kUnitPixel;
    // The head size and the top-to-crown distance are measured against the height, which has passed
    // its own check by the time they are checked.
    const double height = parseDecimal(height_text).value_or(0);
    for (const Item& item : items)
        if (std::string message = itemMessage(item, pixels, height); !message.empty())
            return {true, message};
    return {false, ""};
}

std::string manualSizeName(const ManualSizeTexts& texts)
{
    return texts.width_input + "×" + texts.height_input + "_m" + texts.margin_input + "_fs" +
           texts.face_size_input + "_tm" + texts.top_margin_input;
}

std::shared_ptr<outPutSizeClass> makeManualEntry(const ManualSizeTexts& texts)
{
    const bool pixels = texts.show_unit == "px";
    const std::string mode = pixels ? "px" : "mm";
    const double mode_hosei = pixels ? 0.1 : 1.0;
    const auto value = [](const std::string& text) { return parseDecimal(text).value_or(0); };
    const double margin = value(texts.margin_input);
    const SizeInput input{value(texts.width_input), value(texts.height_input), margin > 0 ? margin : 0,
                          value(texts.face_size_input), value(texts.top_margin_input)};
    const CropParams p = computeCropParams(input, mode_hosei);
    auto photo = std::make_shared<const photoSizeClass>(manualSizeName(texts), p.yoko_size, p.tate_size,
                                                        p.zoom_hosei, p.x_hosei, p.y_hosei,
                                                        defaultHorizontalGuides(p), defaultVerticalGuides(p),
                                                        p.margin, mode);
    return makeSinglePhotoEntry(photo, {p.yoko_size / 2, p.tate_size / 2});
}

}  // namespace kadrello::sizes
