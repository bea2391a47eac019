#pragma once
// The text of the output-folder button, and the display width it is measured with. The button has
// room for 28 columns of the path: a longer path loses its end (when its last folder alone is too
// long) or its beginning, marked by half-width dots.
#include <string>
#include <string_view>

namespace kadrello::shell {

inline constexpr int kOutputPathColumns = 28;

// Display columns of a UTF-8 text: 2 for East Asian fullwidth, wide and ambiguous characters,
// 1 for every other code point (half-width katakana included).
int length_double_byte_str(std::string_view text);

// The button text for an output root: the default text when the option is off ("normal") or no
// root is chosen, otherwise the root, shortened to the column limit.
std::string outputLocationText(const std::string& path, const std::string& outputDirState);

}  // namespace kadrello::shell
