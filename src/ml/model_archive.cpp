#include "ml/model_archive.h"

#include <memory>

#include <zip.h>

#include "ml/model_error.h"

namespace kadrello::ml {
namespace {

constexpr zip_uint64_t kMaxMemberSize = zip_uint64_t(256) << 20;

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using Member = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

Archive openArchive(const std::vector<uint8_t>& bytes, const std::string& displayName) {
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

std::vector<uint8_t> readMember(zip_t* archive, zip_uint64_t index, zip_uint64_t size, const std::string& where) {
    Member member(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!member) throw ModelError(where + ": cannot be read (" + zip_strerror(archive) + ")");
    std::vector<uint8_t> data(size);
    zip_uint64_t filled = 0;
    while (filled < size) {
        const zip_int64_t got = zip_fread(member.get(), data.data() + filled, size - filled);
        if (got <= 0) throw ModelError(where + ": the member is damaged");
        filled += static_cast<zip_uint64_t>(got);
    }
    return data;
}

}  // namespace

std::map<std::string, std::vector<uint8_t>> readArchiveMembers(const std::vector<uint8_t>& bytes,
                                                               const std::string& displayName) {
    const Archive archive = openArchive(bytes, displayName);
    std::map<std::string, std::vector<uint8_t>> members;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
            throw ModelError(displayName + ": member " + std::to_string(i) + " cannot be read");
        const std::string name = stat.name;
        if (!name.empty() && name.back() == '/') continue;  // a folder
        const std::string where = displayName + "/" + name;
        if (stat.size > kMaxMemberSize) throw ModelError(where + ": implausibly large");
        members[name] = readMember(archive.get(), i, stat.size, where);
    }
    return members;
}

}  // namespace kadrello::ml
