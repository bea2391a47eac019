#include "ml/model_archive.h"

#include <algorithm>
#include <memory>

#include <zip.h>

#include "ml/model_error.h"

namespace kadrello::ml {
namespace {

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Member = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

// A bundle holds a few models. libzip reads the whole central directory when it opens an archive, one
// entry for every member the end record counts: six million empty members (500 MB of file) take 21 s
// and 2 GB there, so the count is read from the end record first.
constexpr std::uint64_t kMaxMembers = 256;

std::uint64_t readLittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

bool signatureAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t signature) {
    return at + 4 <= bytes.size() && readLittleEndian(bytes, at, 4) == signature;
}

// The member count of the end record (of its 64-bit form when the archive has one), or 0 when there is
// no end record, which libzip then reports.
std::uint64_t statedMemberCount(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kEndRecord = 22, kMaxComment = 0xFFFF, kLocator = 20;
    if (bytes.size() < kEndRecord) return 0;
    const std::size_t lowest = bytes.size() - kEndRecord - std::min(bytes.size() - kEndRecord, kMaxComment);
    for (std::size_t at = bytes.size() - kEndRecord + 1; at-- > lowest;) {
        if (!signatureAt(bytes, at, 0x06054b50)) continue;
        const std::uint64_t count = readLittleEndian(bytes, at + 10, 2);
        if (at < kLocator || !signatureAt(bytes, at - kLocator, 0x07064b50)) return count;
        const std::uint64_t record = readLittleEndian(bytes, at - kLocator + 8, 8);
        if (record > bytes.size() || bytes.size() - record < 40 ||
            !signatureAt(bytes, static_cast<std::size_t>(record), 0x06064b50))
            return count;
        return std::max(count, readLittleEndian(bytes, static_cast<std::size_t>(record) + 32, 8));
    }
    return 0;
}

Archive openArchive(const std::vector<std::uint8_t>& bytes, const std::string& displayName) {
    if (const std::uint64_t members = statedMemberCount(bytes); members > kMaxMembers)
        throw ModelError(displayName + ": not a model bundle: it holds " + std::to_string(members) +
                         " members, more than " + std::to_string(kMaxMembers));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        const std::string why = zip_error_strerror(&error);
        if (source) zip_source_free(source);
        zip_error_fini(&error);
        throw ModelError(displayName + ": not a readable archive (" + why + ")");
    }
    zip_error_fini(&error);
    return Archive(archive, zip_discard);
}

std::string tooLarge(std::uint64_t limit) { return ": larger than the " + std::to_string(limit) + " bytes allowed"; }

// Reads the member until libzip reports its end, which is where it compares the checksum; a damaged
// size field could claim anything, so the buffer grows only with what really comes out.
std::vector<std::uint8_t> readToEnd(zip_file_t* member, std::uint64_t statedSize, std::uint64_t limit,
                                    const std::string& where) {
    std::vector<std::uint8_t> data;
    // Room for the last read too, which finds the end: without it the buffer grows (doubles) right
    // there, and a 256 MB member takes twice that.
    data.reserve(static_cast<std::size_t>(statedSize) + kChunkBytes);
    for (;;) {
        const std::size_t have = data.size();
        const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, limit + 1 - have));
        data.resize(have + room);
        const zip_int64_t got = zip_fread(member, data.data() + have, room);
        if (got < 0) throw ModelError(where + ": the member is damaged (" + zip_file_strerror(member) + ")");
        data.resize(have + static_cast<std::size_t>(got));
        if (data.size() > limit) throw ModelError(where + tooLarge(limit));
        if (got == 0) break;
    }
    if (data.size() != statedSize) throw ModelError(where + ": the member is damaged (its size differs from its header)");
    return data;
}

}  // namespace

std::vector<std::uint8_t> readArchiveMember(const std::vector<std::uint8_t>& bytes, const std::string& member,
                                            const std::string& displayName, std::uint64_t limit) {
    const Archive archive = openArchive(bytes, displayName);
    const zip_int64_t index = zip_name_locate(archive.get(), member.c_str(), 0);
    if (index < 0) throw ModelError(displayName + ": the archive holds no " + member);
    const std::string where = displayName + "/" + member;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        throw ModelError(where + ": cannot be read (" + zip_strerror(archive.get()) + ")");
    if (stat.size > limit) throw ModelError(where + tooLarge(limit));
    const Member file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!file) throw ModelError(where + ": cannot be read (" + zip_strerror(archive.get()) + ")");
    return readToEnd(file.get(), stat.size, limit, where);
}

}  // namespace kadrello::ml
