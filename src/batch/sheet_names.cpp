/*
 * Turns the photographs of one sheet into a file name and a caption text. The stems are split at
 * "_", the leading parts that agree are joined, and what remains of each stem is listed behind
 * them. The caller's flag decides between naming by photograph and naming by number; nothing here
 * clears it, so the sheets of a folder have to come in order with the same flag.
 */
#include "batch/sheet_names.h"

#include <cctype>

#include "core/number_text.h"

namespace kadrello::batch {
namespace {

bool isJpgAt(const std::string& text, std::size_t at)
{
    static const char kJpg[] = ".jpg";
    if (at + 4 > text.size())
        return false;
    // The cast matters for names with bytes above 127: tolower is undefined for negative values
    // other than EOF.
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != kJpg[i])
            return false;
    return true;
}

// Every occurrence of `part`, found from the left without overlap; an empty `part` removes nothing.
std::string removeAll(const std::string& text, const std::string& part)
{
    // find would match an empty text without moving `start`, and the loop below would never end.
    if (part.empty())
        return text;
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, start)) {
        out.append(text, start, at - start);
        start = at + part.size();
    }
    out.append(text, start);
    return out;
}

// The "_" parts that every name shares position by position, from the first name's parts.
std::vector<std::string> commonParts(const std::vector<std::string>& stems)
{
    std::vector<std::string> common = py::split(stems.front(), '_');
    for (const std::string& stem : stems) {
        const std::vector<std::string> parts = py::split(stem, '_');
        for (std::size_t i = 0; i < common.size() && i < parts.size(); ++i) {
            if (common[i] != parts[i]) {
                // Only the leading run counts: "A_1_x" and "A_2_x" keep just "A", because the
                // equal "x" comes after the first difference.
                common.resize(i);
                break;
            }
        }
    }
    return common;
}

std::string joinParts(const std::vector<std::string>& parts)
{
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty())
            joined += "_";
        joined += part;
    }
    return joined;
}

// Pads but never cuts: 7 with 3 digits gives "007", 1234 stays "1234".
std::string zeroFilled(int number, int digits)
{
    std::string text = std::to_string(number);
    if (static_cast<int>(text.size()) < digits)
        text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
    return text;
}

}  // namespace

std::string stemOf(const std::string& name)
{
    std::string stem;
    for (std::size_t i = 0; i < name.size();) {
        if (isJpgAt(name, i)) {
            i += 4;
        } else {
            stem += name[i];
            ++i;
        }
    }
    return stem;
}

SheetNames sheetNames(const std::vector<std::string>& names, int pindex, int keta, bool& useIndexFileName)
{
    if (names.size() == 1 && !useIndexFileName) {
        const std::string stem = stemOf(names.front());
        return {stem, stem};
    }
    std::vector<std::string> stems;
    for (const std::string& name : names)
        stems.push_back(stemOf(name));
    std::string commonStr = joinParts(commonParts(stems));

    std::string diffStars;
    for (const std::string& stem : stems) {
        // The common text goes together with its separator first, so "A_1" under "A" leaves "1"
        // and not "_1"; the outer call catches it where no "_" follows.
        const std::string piece = removeAll(removeAll(stem, commonStr + "_"), commonStr);
        if (!diffStars.empty())
            diffStars += "｜";
        diffStars += piece;
    }
    // "A_1" and "A_2" give "A_[1｜2]"; "x" and "y", which share nothing, give "x｜y".
    if (!diffStars.empty())
        commonStr = commonStr.empty() ? diffStars : commonStr + "_[" + diffStars + "]";

    useIndexFileName = true;
    return {zeroFilled(pindex, keta), commonStr};
}

}  // namespace kadrello::batch
