/*
 * Puts folders and files in place by renaming. copyFolderAtomically fills a TemporarySibling,
 * whose destructor clears the partial copy if a step throws. mergeMove works entry by entry
 * instead, so a failure midway leaves the earlier entries moved.
 */
#include "shell/file_moves.h"

#include <system_error>

#include "core/errors.h"
#include "render/file_replace.h"

namespace kadrello::shell {
namespace fs = std::filesystem;

TemporarySibling::TemporarySibling(fs::path path) : path_(std::move(path))
{
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TemporarySibling::~TemporarySibling()
{
    if (released_)
        return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void mergeMove(const fs::path& from, const fs::path& to)
{
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        // A missing target gives a not-found status instead of throwing, and a link to a folder
        // does not count as a folder, so neither is merged into.
        const auto targetStatus = fs::symlink_status(target);
        if (entry.is_directory() && fs::is_directory(targetStatus))
            mergeMove(entry.path(), target);
        else
            fs::rename(entry.path(), target);
    }
}

void copyFolderAtomically(const fs::path& source, const fs::path& destination,
                          std::initializer_list<std::pair<const char*, const char*>> renames)
{
    if (!fs::is_directory(source))
        throw Error("missing resource folder " + source.string());
    // Staging shares the destination's parent, since a rename cannot cross file systems: "a/b" is
    // built in "a/.b.partial".
    TemporarySibling staging(destination.parent_path() / ("." + destination.filename().string() + ".partial"));
    fs::copy(source, staging.path(), fs::copy_options::recursive);
    for (const auto& [oldName, newName] : renames)
        fs::rename(staging.path() / oldName, staging.path() / newName);
    fs::rename(staging.path(), destination);
    staging.release();
}

}  // namespace kadrello::shell

namespace kadrello::shell {

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes)
{
    try {
        render::replaceFileContents(file, bytes);
        // Settings are written one file at a time, so each one's new name goes to the disk at once.
        render::syncFolder(file.has_parent_path() ? file.parent_path() : ".");
    } catch (const std::system_error& e) {
        // Turned into Error here; exceptions of other types pass through unchanged.
        throw Error(e.what());
    }
}

}  // namespace kadrello::shell
