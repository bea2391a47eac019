/*
 * Builds the label of the output-folder button from a UTF-8 path. The path is decoded to code
 * points, each weighed as one or two columns, and is cut between code points before being encoded
 * again, so a cut never splits a character's bytes. Which end is lost depends on whether the last
 * folder fits by itself.
 */
#include "shell/output_location.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace kadrello::shell {
namespace {

const std::string kDefaultText = "出力場所指定無し：【デフォルト】原稿データフォルダ内";
const std::string kChosenPrefix = "出力場所指定：【";
const std::string kEllipsis = "･･･";  // three half-width middle dots: one column each

std::vector<UChar32> codePoints(std::string_view text)
{
    std::vector<UChar32> points;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        points.push_back(c < 0 ? 0xFFFD : c);  // a broken sequence counts as one replacement character
    }
    return points;
}

int columnsOf(UChar32 c)
{
    // U+FFFD is of ambiguous width, so a broken sequence takes two columns.
    switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_FULLWIDTH:
    case U_EA_WIDE:
    case U_EA_AMBIGUOUS:
        return 2;
    default:
        return 1;
    }
}

int columnsOf(const std::vector<UChar32>& points, size_t begin, size_t end)
{
    int columns = 0;
    for (size_t i = begin; i < end; ++i)
        columns += columnsOf(points[i]);
    return columns;
}

std::string toUtf8(const std::vector<UChar32>& points, size_t begin, size_t end)
{
    std::string text;
    for (size_t i = begin; i < end; ++i) {
        uint8_t buffer[U8_MAX_LENGTH];
        int32_t length = 0;
        // The macro checks no bounds: the buffer holds the longest sequence, and codePoints() has
        // already replaced the negative values of broken input.
        U8_APPEND_UNSAFE(buffer, length, points[i]);
        text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    }
    return text;
}

}  // namespace

int length_double_byte_str(std::string_view text)
{
    const auto points = codePoints(text);
    return columnsOf(points, 0, points.size());
}

std::string outputLocationText(const std::string& path, const std::string& outputDirState)
{
    if (path.empty() || outputDirState == "normal")
        return kDefaultText;
    if (length_double_byte_str(path) < kOutputPathColumns)
        return kChosenPrefix + path + "】";

    const auto points = codePoints(path);
    // Without a slash the whole path counts as the last folder; after a trailing slash that folder
    // is empty, so the path loses its beginning.
    size_t lastComponentBegin = points.size();
    while (lastComponentBegin > 0 && points[lastComponentBegin - 1] != U'/')
        --lastComponentBegin;
    if (columnsOf(points, lastComponentBegin, points.size()) > kOutputPathColumns) {
        size_t end = points.size();
        // Fifteen kanji take 30 columns: one is dropped, leaving 28. The dots come on top of the
        // limit.
        while (end > lastComponentBegin && columnsOf(points, lastComponentBegin, end) > kOutputPathColumns)
            --end;
        return kChosenPrefix + toUtf8(points, lastComponentBegin, end) + kEllipsis + "】";
    }
    size_t begin = 0;
    // Measured again after each drop, since a character frees one or two columns.
    while (begin < points.size() && columnsOf(points, begin, points.size()) > kOutputPathColumns)
        ++begin;
    return kChosenPrefix + kEllipsis + toUtf8(points, begin, points.size()) + "】";
}

}  // namespace kadrello::shell
