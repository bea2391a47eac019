#pragma once
// Names that come from files the operator can edit (the chosen size set, say) are used as one folder
// name, never as a path: they must not climb out of, or reach past, the folder they are looked up in.
#include <string_view>

namespace kadrello {

// True for a name that is one folder level: not empty, not "." or "..", without "/".
inline bool isPlainFolderName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace kadrello
