#pragma once
// How a run puts files and folders into place without ever replacing one: every file is written
// completely under a temporary name in its folder and then given its name in one step that fails
// when the name is taken; a taken name gives way to the next free numbered name, "N(1)", "N(2)", …,
// which is noted in the log. A file that could not be written completely leaves nothing behind.
#include <filesystem>
#include <functional>
#include <string>

#include "core/errors.h"

namespace kadrello::batch {

// The output folder of a source folder could not be made.
class OutputFolderError : public Error {
public:
    using Error::Error;
};

// "N(k)": how every numbered name of a run is written (work names, crops, files, folders).
std::string withNumber(const std::string& stem, int k);
// "N" for k = 0, else "N(k)".
std::string numberedName(const std::string& stem, int k);

// `text` cut to at most `bytes` bytes, never inside a UTF-8 character.
std::string utf8Prefix(const std::string& text, std::size_t bytes);
// Bytes a run folder's name may take so that it still fits the file system's limit with the largest
// number "(k)" that createOutputFolder gives.
std::size_t runFolderNameRoom();

// The name numberedName(stem, k) + extension, its stem shortened (never inside a UTF-8 character) so
// that the whole stays within the file system's 255 bytes; the number and the extension stay whole.
std::string fittedName(const std::string& stem, int k, const std::string& extension);

// Makes a new folder root/name, or root/name(k) when the name is taken (by an earlier run in the same
// second, by another source folder of the same name, or by anything else there: a file, a FIFO, a link
// wherever it leads), with any missing parents of root. Returns the name made. Throws OutputFolderError.
std::string createOutputFolder(const std::filesystem::path& root, const std::string& name);

// Writes a new file stem + extension in `folder` (or the next free numbered name, see fittedName) through
// `writeComplete`, which must write the whole file at the path it is given. Returns the path written.
// On failure nothing is left behind and the error propagates.
std::filesystem::path writeNewFile(const std::filesystem::path& folder, const std::string& stem,
                                   const std::string& extension,
                                   const std::function<void(const std::filesystem::path&)>& writeComplete);

// True for the name of a run's output folder: it ends in the run's time, "_YYYYMMDD_HHMMSS", or in
// that time and a number, "_YYYYMMDD_HHMMSS(k)".
bool isRunFolderName(const std::string& name);

// Removes the temporary files a killed run left (render::removeStaleTemporaryFiles: our own names only,
// at least an hour old) from the run folders directly in `root` and from their no-face folders
// `noFaceFolderName`. Each run writes into new folders, so no later write would ever sweep them. A link
// below `root`, to a folder or a file, is never followed: what it leads to is not the run's. Never
// throws; returns how many files were removed.
std::size_t sweepStaleRunFolders(const std::filesystem::path& root, const std::string& noFaceFolderName);

// Copies `source` byte for byte (with its permission bits) into `folder` as `name`, or the next free
// numbered name, like writeNewFile: synced to the disk before it has its name. A source that is not a
// regular file is refused. Returns the path written.
std::filesystem::path copyNewFile(const std::filesystem::path& source, const std::filesystem::path& folder,
                                  const std::string& name);

}  // namespace kadrello::batch
