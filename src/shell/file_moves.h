#pragma once
// Building a folder's content under a hidden temporary name and moving it into place in one rename,
// so that an interrupted start never leaves a half-copied size set or background folder that looks
// complete.
#include <filesystem>
#include <string_view>

namespace kadrello::shell {

// A fresh empty folder at the given path (a leftover of an interrupted earlier attempt is removed
// first). Removed with its content on destruction unless release() was called.
class TemporarySibling {
public:
    explicit TemporarySibling(std::filesystem::path path);
    ~TemporarySibling();
    TemporarySibling(const TemporarySibling&) = delete;
    TemporarySibling& operator=(const TemporarySibling&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void release() { released_ = true; }

private:
    std::filesystem::path path_;
    bool released_ = false;
};

// Moves every entry of `from` into `to`: folders that exist on both sides are merged, files replace
// files of the same name. A file standing where a folder goes (or the reverse) fails.
void mergeMove(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the folder `source` with everything in it to the new folder `destination`, renaming files
// inside the copy as `renames` says (old name, new name), all before the copy becomes visible.
void copyFolderAtomically(const std::filesystem::path& source, const std::filesystem::path& destination,
                          std::initializer_list<std::pair<const char*, const char*>> renames);

// Writes `bytes` to `file` so that the file appears complete or not at all (a failed write leaves the
// earlier file in place). Throws Error naming the file.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace kadrello::shell
