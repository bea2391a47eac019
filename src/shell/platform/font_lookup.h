#pragma once
// The font of every text in the window and of the captions on printed sheets: Noto Sans CJK JP,
// found through fontconfig (Medium where installed, else Regular). KADRELLO_FONT_PATH, when it names
// an existing file, overrides the lookup.
#include <string>

namespace kadrello::shell::platform {

// The font file's path, or an empty text when no Japanese font is installed (the toolkit's default
// font is used then).
std::string japaneseFontPath();

}  // namespace kadrello::shell::platform
