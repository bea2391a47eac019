#pragma once
// Writing a file so that it appears complete or not at all.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kadrello::render {

// Writes `bytes` to a new temporary file in the folder of `target`, syncs it to the disk and renames it
// over `target` (the folder itself is not synced: see syncFolder). On
// failure the temporary file is removed, `target` is left as it was, and std::system_error is thrown.
// The first write into a folder in this process first removes stale temporary files (see below).
void replaceFileContents(const std::filesystem::path& target, std::string_view bytes);

// Removes from `folder` (not below it) the temporary files of replaceFileContents that a killed
// process left behind: regular files named exactly as it names them, last written at least
// `minimumAge` ago, so that no write still running (here or in another process) can hold one. Any
// other entry is left alone. Returns how many were removed; a folder that cannot be read gives 0.
std::size_t removeStaleTemporaryFiles(const std::filesystem::path& folder,
                                      std::chrono::seconds minimumAge = std::chrono::hours(1));
// The same for the folder open as `folderFd`. Each entry is looked at and removed relative to that
// descriptor without following a link, so no name in the folder can lead the removal elsewhere.
std::size_t removeStaleTemporaryFilesAt(int folderFd, std::chrono::seconds minimumAge = std::chrono::hours(1));

// The names in the folder open as `folderFd`, without "." and ".."; none when it cannot be read.
std::vector<std::string> folderEntryNames(int folderFd);

// Syncs the entries of `folder` (names given by renames and new files) to the disk. Throws
// std::system_error naming the folder.
void syncFolder(const std::filesystem::path& folder);

}  // namespace kadrello::render
