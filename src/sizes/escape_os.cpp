#include "sizes/escape_os.h"

namespace kadrello::sizes {
namespace {

const char* lookAlike(char c)
{
    switch (c) {
    case '*': return "＊";
    case '/': return "／";
    case '\\': return "￥";  // the yen sign reads as the path separator on Japanese systems
    case ':': return "：";
    case '?': return "？";
    case '"': return "″";
    case '<': return "＜";
    case '>': return "＞";
    case '|': return "｜";
    default: return nullptr;
    }
}

}  // namespace

std::string escapeOs(std::string_view text)
{
    // All nine characters are ASCII, so they never occur inside a multi-byte UTF-8 sequence.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (const char* replacement = lookAlike(c))
            out += replacement;
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace kadrello::sizes
