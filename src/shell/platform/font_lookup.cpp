/*
 * Finds the path of a Japanese font file. A regular file named by the environment variable wins;
 * otherwise fontconfig is asked for the Medium and then the Regular style, and the first match of
 * the right family is returned. An empty string means that none was found.
 */
#include "shell/platform/font_lookup.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kadrello::shell::platform {
namespace {

// The file of the best match for the pattern, when the match is of the family asked for (fontconfig
// always answers with some font).
std::string matchingFile(const char* pattern, const char* family)
{
    if (!FcInit())
        return {};
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> wanted(FcNameParse(reinterpret_cast<const FcChar8*>(pattern)),
                                                                  FcPatternDestroy);
    if (!wanted)
        return {};
    // Both substitutions must come before FcFontMatch: they apply the configuration's rules and
    // fill in what the pattern left open.
    FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
    FcDefaultSubstitute(wanted.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> found(FcFontMatch(nullptr, wanted.get(), &result),
                                                                 FcPatternDestroy);
    if (!found)
        return {};
    FcChar8* foundFamily = nullptr;
    FcChar8* file = nullptr;
    // Only the family is compared, so a request for Medium can be answered by another weight of
    // it.
    if (FcPatternGetString(found.get(), FC_FAMILY, 0, &foundFamily) != FcResultMatch ||
        std::string(reinterpret_cast<char*>(foundFamily)) != family ||
        FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch)
        return {};
    // Copied into the returned string while `found`, which owns the characters, is still alive.
    return reinterpret_cast<char*>(file);
}

}  // namespace

std::string japaneseFontPath()
{
    if (const char* chosen = std::getenv("KADRELLO_FONT_PATH"); chosen && std::filesystem::is_regular_file(chosen))
        return chosen;
    for (const char* pattern : {"Noto Sans CJK JP:style=Medium", "Noto Sans CJK JP:style=Regular"}) {
        std::string file = matchingFile(pattern, "Noto Sans CJK JP");
        if (!file.empty())
            return file;
    }
    return {};
}

}  // namespace kadrello::shell::platform
