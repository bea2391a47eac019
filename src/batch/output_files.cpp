#include "batch/output_files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "render/rotation.h"

namespace kadrello::batch {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxNumber = 100000;

// Gives `temporary` the name `target` unless that name exists. False when it exists.
bool renameNoReplace(const fs::path& temporary, const fs::path& target)
{
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        throw std::system_error(errno, std::generic_category(), "cannot name \"" + target.string() + "\"");
    // A file system without the no-replace rename: a hard link fails on a taken name as well.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        throw std::system_error(errno, std::generic_category(), "cannot name \"" + target.string() + "\"");
    }
    ::unlink(temporary.c_str());
    return true;
}

void noteRenamed(const fs::path& folder, const std::string& wanted, const std::string& given)
{
    std::printf("%s\n", ("EXISTS " + (folder / wanted).string() + " WRITTEN AS " + given).c_str());
    std::fflush(stdout);
}

fs::path publish(const fs::path& temporary, const fs::path& folder, const std::string& stem,
                 const std::string& extension)
{
    for (int k = 0; k <= kMaxNumber; ++k) {
        const std::string name = numberedName(stem, k) + extension;
        if (renameNoReplace(temporary, folder / name)) {
            if (k > 0)
                noteRenamed(folder, stem + extension, name);
            return folder / name;
        }
    }
    throw std::system_error(EEXIST, std::generic_category(), "no free name for \"" + stem + extension + "\"");
}

// Not a name a photograph or sheet can have: it starts with a dot and ends in ".part".
fs::path temporaryPath(const fs::path& folder)
{
    return folder / (".kadrello-" + render::randomname(12) + ".part");
}

}  // namespace

std::string numberedName(const std::string& stem, int k)
{
    return k == 0 ? stem : stem + "(" + std::to_string(k) + ")";
}

std::string createOutputFolder(const fs::path& root, const std::string& name)
{
    try {
        fs::create_directories(root);
        for (int k = 0; k <= kMaxNumber; ++k) {
            const std::string candidate = numberedName(name, k);
            if (fs::create_directory(root / candidate)) {
                if (k > 0)
                    noteRenamed(root, name, candidate);
                return candidate;
            }
        }
    } catch (const fs::filesystem_error& error) {
        throw OutputFolderError(error.what());
    }
    throw OutputFolderError("no free name for the output folder \"" + (root / name).string() + "\"");
}

fs::path writeNewFile(const fs::path& folder, const std::string& stem, const std::string& extension,
                      const std::function<void(const fs::path&)>& writeComplete)
{
    const fs::path temporary = temporaryPath(folder);
    try {
        writeComplete(temporary);
        return publish(temporary, folder, stem, extension);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

fs::path copyNewFile(const fs::path& source, const fs::path& folder, const std::string& name)
{
    const fs::path file(name);
    return writeNewFile(folder, file.stem().string(), file.extension().string(), [&](const fs::path& temporary) {
        fs::copy_file(source, temporary);
    });
}

}  // namespace kadrello::batch
