#pragma once
// A run's working folder for its selection crops, "ai_tmp-XXXXXX" in the private temporary folder.
//
// A run that is killed cannot remove its folder, so every run first removes the folders that no
// running run holds any more. A run holds its folder by an exclusive lock on a lock file inside it,
// taken before anyone else can see the folder without it: making a folder and sweeping both happen
// under a lock on the temporary folder itself. The lock goes with the process, however it ends.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/file_io.h"

namespace kadrello::batch {

class WorkingFolder {
public:
    WorkingFolder() = default;
    // Removes the folder (when it still has one) and lets go of it.
    ~WorkingFolder();
    WorkingFolder(WorkingFolder&& other) noexcept;
    WorkingFolder& operator=(WorkingFolder&&) noexcept;
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    // Sweeps the stale working folders of `tmpPath` (or of the system's temporary folder when it is
    // empty) and makes a new one there, readable by its owner only, held until this object goes.
    // Throws Error with the operator's text when it cannot be made.
    static WorkingFolder make(const std::string& tmpPath);

    const std::filesystem::path& path() const { return path_; }
    // Everything but the lock: between folders of a run the folder holds nothing but this folder's crops.
    void empty() const;
    // Removes the folder and everything in it, then lets go of the lock. Never throws.
    void remove();

private:
    std::filesystem::path path_;
    files::Descriptor lock_;
};

// The name of the lock file inside a working folder.
inline constexpr const char* kWorkingFolderLock = ".run.lock";

// Removes the working folders in `base` that no running run holds: only folders named "ai_tmp-…"
// that are folders themselves (not links), owned by this user, whose lock can be taken. Nothing below
// them is followed through a link. Never throws; returns how many folders were removed.
std::size_t sweepStaleWorkingFolders(const std::filesystem::path& base);

}  // namespace kadrello::batch
