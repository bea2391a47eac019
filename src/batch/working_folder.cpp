#include "batch/working_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errors.h"
#include "render/file_replace.h"

namespace kadrello::batch {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNamePrefix = "ai_tmp-";

bool lockOrRetry(int fd, int operation)
{
    while (::flock(fd, operation) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The lock on the set of working folders in `base`, taken on the folder itself (whoever holds it may make
// or remove a working folder there); not open when it cannot be taken.
files::Descriptor lockFolderSet(const fs::path& base)
{
    files::Descriptor lock(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.isOpen() && !lockOrRetry(lock.get(), LOCK_EX))
        return files::Descriptor();
    return lock;
}

// Empties the folder open as `folderFd`. Each entry is removed relative to the descriptor and a link is
// removed as the link it is, so nothing outside the folder is touched.
void removeContentsAt(int folderFd)
{
    for (const std::string& name : render::folderEntryNames(folderFd)) {
        if (::unlinkat(folderFd, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM))
            continue;
        files::Descriptor inner(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner.isOpen())
            continue;
        removeContentsAt(inner.get());
        ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
}

// Whether no running run holds the working folder open as `folderFd`. A folder without a lock file
// is stale as well: a run makes its lock before the folder set is unlocked, so only a run killed in
// between, or one of an older program, leaves such a folder.
bool nobodyHolds(int folderFd)
{
    files::Descriptor lock(::openat(folderFd, kWorkingFolderLock, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.isOpen())
        return errno == ENOENT;
    return lockOrRetry(lock.get(), LOCK_EX | LOCK_NB);
}

// The sweep of the folder set open (and locked) as `baseFd`.
std::size_t sweepLocked(int baseFd)
{
    std::size_t removed = 0;
    for (const std::string& name : render::folderEntryNames(baseFd)) {
        if (!name.starts_with(kNamePrefix))
            continue;
        files::Descriptor folder(::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!folder.isOpen() || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        if (!nobodyHolds(folder.get()))
            continue;
        removeContentsAt(folder.get());
        if (::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR) == 0)
            ++removed;
    }
    return removed;
}

[[noreturn]] void cannotMake(const fs::path& base, const std::string& why)
{
    throw Error("作業用の一時フォルダを作成できませんでした（" + base.string() + "）: " + why);
}

}  // namespace

WorkingFolder::~WorkingFolder() { remove(); }

WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_))
{
    other.path_.clear();
}

WorkingFolder& WorkingFolder::operator=(WorkingFolder&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        other.path_.clear();
    }
    return *this;
}

WorkingFolder WorkingFolder::make(const std::string& tmpPath)
{
    std::error_code error;
    const fs::path base = tmpPath.empty() ? fs::temp_directory_path(error) : fs::path(tmpPath);
    if (!error)
        fs::create_directories(base, error);
    if (error)
        cannotMake(base, error.message());
    const files::Descriptor folderSet = lockFolderSet(base);
    if (!folderSet.isOpen())
        cannotMake(base, std::strerror(errno));
    sweepLocked(folderSet.get());

    std::string name = (base / (std::string(kNamePrefix) + "XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr)
        cannotMake(base, std::strerror(errno));
    WorkingFolder made;
    made.path_ = name;
    made.lock_ = files::Descriptor(
        ::open((made.path_ / kWorkingFolderLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.lock_.isOpen() || !lockOrRetry(made.lock_.get(), LOCK_EX | LOCK_NB))
        cannotMake(base, std::strerror(errno));
    return made;
}

void WorkingFolder::empty() const
{
    for (const fs::directory_entry& entry : fs::directory_iterator(path_))
        if (entry.path().filename() != kWorkingFolderLock)
            fs::remove_all(entry.path());
}

void WorkingFolder::remove()
{
    if (path_.empty())
        return;
    // The lock file goes with the rest while it is still held: no sweep can take the folder meanwhile.
    files::Descriptor folder(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.isOpen()) {
        removeContentsAt(folder.get());
        ::rmdir(path_.c_str());
    }
    path_.clear();
    lock_ = files::Descriptor();
}

std::size_t sweepStaleWorkingFolders(const fs::path& base)
{
    const files::Descriptor folderSet = lockFolderSet(base);
    if (!folderSet.isOpen())
        return 0;
    return sweepLocked(folderSet.get());
}

}  // namespace kadrello::batch
