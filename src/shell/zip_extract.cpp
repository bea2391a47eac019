/*
 * Unpacks a ZIP archive in two stages: unpackInto walks the members and writes the accepted ones
 * into a temporary folder, and mergeMove then carries the result to the target. A member's name
 * passes safeRelativePath and isLink before a destination is built from it. An exception while
 * unpacking skips the move, and file system exceptions leave extractZipInto as Error.
 */
#include "shell/zip_extract.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "shell/file_moves.h"

namespace kadrello::shell {
namespace fs = std::filesystem;
namespace {

using ZipArchive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipMember = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

ZipArchive openArchive(const fs::path& archive)
{
    int errorCode = 0;
    // ZIP_CHECKCONS adds libzip's consistency checks, so an archive whose headers disagree fails
    // here, before anything is unpacked.
    zip_t* handle = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &errorCode);
    if (!handle) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        // Copied into a string because zip_error_fini releases the text that zip_error_strerror
        // returns.
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("cannot open archive " + archive.string() + ": " + why);
    }
    return ZipArchive(handle, zip_discard);
}

bool isLink(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    // The upper 16 bits hold the Unix mode, but only for a member marked as made on Unix:
    // 0xA1FF0000 gives 0xA1FF, whose type bits equal S_IFLNK.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The member's relative path with empty and "." components dropped; nothing when the member must be
// refused (absolute name, a ".." component).
std::optional<fs::path> safeRelativePath(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    fs::path relative;
    size_t begin = 0;
    while (begin <= name.size()) {
        // Without a further slash, find gives npos, which min cuts to the name's length, so the
        // last component is taken too: "a/./b/" yields "a", ".", "b" and "", and becomes a/b.
        const size_t end = std::min(name.find('/', begin), name.size());
        const std::string component = name.substr(begin, end - begin);
        if (component == "..")
            return std::nullopt;
        if (!component.empty() && component != ".")
            relative /= component;
        begin = end + 1;
    }
    return relative;
}

void writeMember(zip_t* archive, zip_uint64_t index, const fs::path& destination)
{
    ZipMember member(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!member)
        throw Error(std::string("cannot read archive member: ") + zip_strerror(archive));
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        throw Error("cannot create " + destination.string());
    char buffer[64 * 1024];
    bool ok = true;
    zip_int64_t got = 0;
    while (ok && (got = zip_fread(member.get(), buffer, sizeof buffer)) > 0)
        ok = ::write(fd, buffer, static_cast<size_t>(got)) == got;
    // close comes first in the expression so that the descriptor is released even after a failed
    // write. A got of 0 is the member's end; a negative one is a read error.
    ok = ::close(fd) == 0 && ok && got == 0;
    if (!ok)
        throw Error("cannot unpack " + destination.string() + " (damaged archive or full disk)");
}

void unpackInto(const fs::path& archivePath, const fs::path& folder)
{
    ZipArchive archive = openArchive(archivePath);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* rawName = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        // A null name becomes empty, which safeRelativePath refuses, so name.back() below has a
        // character to read.
        const std::string name = rawName ? rawName : "";
        const auto relative = safeRelativePath(name);
        if (!relative || isLink(archive.get(), index)) {
            std::printf("archive member refused: %s\n", name.c_str());
            continue;
        }
        // A name such as "./" means the folder itself and leaves nothing to create.
        if (relative->empty())
            continue;
        const fs::path destination = folder / *relative;
        if (name.back() == '/') {
            fs::create_directories(destination);
            continue;
        }
        // An archive need not list a folder before the files in it.
        fs::create_directories(destination.parent_path());
        writeMember(archive.get(), index, destination);
    }
}

}  // namespace

void extractZipInto(const fs::path& archive, const fs::path& targetFolder)
{
    try {
        fs::create_directories(targetFolder);
        TemporarySibling staging(targetFolder / (".unpack-" + archive.filename().string()));
        unpackInto(archive, staging.path());
        mergeMove(staging.path(), targetFolder);
    } catch (const fs::filesystem_error& e) {
        // E.g. a member below a name that an earlier member made a file.
        throw Error("cannot unpack archive " + archive.string() + ": " + e.code().message() + " (" +
                    e.path1().string() + ")");
    }
}

}  // namespace kadrello::shell
