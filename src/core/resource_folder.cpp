/*
 * Holds one process-wide folder path behind a mutex, so that it can be set and read from different
 * threads.
 */
#include "core/resource_folder.h"

#include <mutex>

namespace kadrello {
namespace {

std::mutex folderMutex;
std::filesystem::path& folderStorage()
{
    static std::filesystem::path folder = KADRELLO_RESOURCE_SOURCE_DIR;
    return folder;
}

}  // namespace

void setResourceFolder(const std::filesystem::path& folder)
{
    std::lock_guard lock(folderMutex);
    folderStorage() = folder;
}

std::filesystem::path resourceFolder()
{
    // Returns a copy made under the lock; a later setResourceFolder() does not change it.
    std::lock_guard lock(folderMutex);
    return folderStorage();
}

std::filesystem::path resourceFile(const std::string& name)
{
    return resourceFolder() / name;
}

}  // namespace kadrello
