#include "batch/output_files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <regex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_io.h"
#include "render/file_replace.h"
#include "render/rotation.h"

namespace kadrello::batch {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxNumber = 100000;
// Bytes of one name in a folder (Linux file systems, whatever their type).
constexpr std::size_t kNameLimit = NAME_MAX;

// Gives `temporary` the name `target` unless that name exists. False when it exists.
bool renameNoReplace(const fs::path& temporary, const fs::path& target)
{
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        files::throwErrno("cannot name", target);
    // A file system without the no-replace rename: a hard link fails on a taken name as well.
    if (::link(temporary.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        files::throwErrno("cannot name", target);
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
        const std::string name = fittedName(stem, k, extension);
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

void copyBytes(int from, int to, const fs::path& source, const fs::path& target)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            files::throwErrno("cannot read", source);
        if (got == 0)
            return;
        if (!files::writeAll(to, buffer, static_cast<std::size_t>(got)))
            files::throwErrno("cannot write", target);
    }
}

// A new file `target` with the bytes and permission bits of `source`, on the disk when this returns.
// The source must be a regular file, opened without blocking: a FIFO would hold the copy for ever.
void copySynced(const fs::path& source, const fs::path& target)
{
    struct stat info {};
    const files::Descriptor in = files::openRegularFile(source, &info);
    files::Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.isOpen())
        files::throwErrno("cannot create", target);
    copyBytes(in.get(), out.get(), source, target);
    if (::fchmod(out.get(), info.st_mode & 07777) != 0 || ::fsync(out.get()) != 0 || !out.close())
        files::throwErrno("cannot write", target);
}

// The folder `name` inside the folder open as `parentFd`, opened only when it is a folder itself and not
// a link to one (elsewhere, it holds what is not ours to remove); -1 otherwise.
int openOwnFolder(int parentFd, const std::string& name)
{
    return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Makes the folder `path` when nothing at all holds its name. A folder, a file, a FIFO and a link, even
// one that leads nowhere or to a folder elsewhere, each hold it: a run writes only into a folder it has
// just made itself. False when the name is held.
bool makeNewFolder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    files::throwErrno("cannot make the folder", path);
}

}  // namespace

std::string utf8Prefix(const std::string& text, std::size_t bytes)
{
    std::size_t keep = std::min(text.size(), bytes);
    // Never cut a character of a multi-byte UTF-8 sequence in two.
    if (keep < text.size())
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
            --keep;
    return text.substr(0, keep);
}

std::size_t runFolderNameRoom()
{
    return kNameLimit - withNumber("", kMaxNumber).size();
}

std::string fittedName(const std::string& stem, int k, const std::string& extension)
{
    const std::string number = k == 0 ? std::string() : "(" + std::to_string(k) + ")";
    const std::size_t room = kNameLimit > number.size() + extension.size()
                                 ? kNameLimit - number.size() - extension.size()
                                 : 0;
    return utf8Prefix(stem, room) + number + extension;
}

std::string withNumber(const std::string& stem, int k)
{
    return stem + "(" + std::to_string(k) + ")";
}

std::string numberedName(const std::string& stem, int k)
{
    return k == 0 ? stem : withNumber(stem, k);
}

std::string createOutputFolder(const fs::path& root, const std::string& name)
{
    try {
        fs::create_directories(root);
        for (int k = 0; k <= kMaxNumber; ++k) {
            const std::string candidate = fittedName(name, k, "");
            if (makeNewFolder(root / candidate)) {
                if (k > 0)
                    noteRenamed(root, name, candidate);
                // The sheets' own names are synced with their folder; this keeps the folder's.
                render::syncFolder(root);
                return candidate;
            }
        }
    } catch (const std::system_error& error) {
        throw OutputFolderError(error.what());
    }
    throw OutputFolderError("no free name for the output folder \"" + (root / name).string() + "\"");
}

bool isRunFolderName(const std::string& name)
{
    static const std::regex runTime(R"(_[0-9]{8}_[0-9]{6}(\([0-9]+\))?$)");
    return std::regex_search(name, runTime);
}

std::size_t sweepStaleRunFolders(const fs::path& root, const std::string& noFaceFolderName)
{
    // The root is the operator's choice and may be reached through a link; nothing below it is.
    files::Descriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFolder.get() < 0)
        return 0;
    std::size_t removed = 0;
    for (const std::string& name : render::folderEntryNames(rootFolder.get())) {
        if (!isRunFolderName(name))
            continue;
        files::Descriptor runFolder(openOwnFolder(rootFolder.get(), name));
        if (runFolder.get() < 0)
            continue;
        removed += render::removeStaleTemporaryFilesAt(runFolder.get());
        files::Descriptor noFaceFolder(openOwnFolder(runFolder.get(), noFaceFolderName));
        if (noFaceFolder.get() >= 0)
            removed += render::removeStaleTemporaryFilesAt(noFaceFolder.get());
    }
    return removed;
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
    return writeNewFile(folder, file.stem().string(), file.extension().string(),
                        [&](const fs::path& temporary) { copySynced(source, temporary); });
}

}  // namespace kadrello::batch
