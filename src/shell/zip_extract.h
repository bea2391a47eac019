#pragma once
// Unpacking a shipped ZIP archive into a folder. Member names are taken as UTF-8 bytes whatever the
// archive says; empty, "." and ".." components are dropped. Members that are links, have an absolute
// name or a ".." component are refused (skipped with one log line each), so nothing can land outside
// the target folder. The archive is first unpacked into a hidden temporary folder beside the target
// and only then moved into place, so a damaged archive leaves no half-written file behind.
#include <filesystem>

namespace kadrello::shell {

// Writes every accepted member at its relative path under targetFolder, creating folders and
// replacing files of the same name. Throws kadrello::Error on an unreadable archive, members that do
// not fit together (a file with a member below it) or a write failure.
void extractZipInto(const std::filesystem::path& archive, const std::filesystem::path& targetFolder);

}  // namespace kadrello::shell
