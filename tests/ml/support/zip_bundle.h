#pragma once
// Writes small model bundles (ZIP archives) for the tests, and spoils one field of a member's headers
// afterwards, as a damaged or hostile file would have it. Header-only, so that the tests of other
// subsystems can write bundles too.
#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>

namespace kadrello::test {

using BundleMembers = std::map<std::string, std::vector<std::uint8_t>>;

// The archive of `members`, each compressed (deflate), as libzip writes it.
inline std::vector<std::uint8_t> bundleBytes(const BundleMembers& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot make an archive");
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : members) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("cannot add " + name);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write the archive");
    zip_stat_t stat;
    zip_source_stat(buffer, &stat);
    std::vector<std::uint8_t> bytes(stat.size);
    zip_source_open(buffer);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

// Fields of a member's headers: where they lie in its local header and in its central directory entry.
struct HeaderField {
    int local, central, width;
};
inline constexpr HeaderField kMethodField{8, 10, 2};
inline constexpr HeaderField kCrcField{14, 16, 4};
inline constexpr HeaderField kSizeField{22, 24, 4};  // the uncompressed size

// Sets `field` of `member` to `value` in both its headers, so that the two still agree.
inline void setHeaderField(std::vector<std::uint8_t>& zip, const std::string& member, HeaderField field, std::uint32_t value) {
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < field.width; ++i) zip[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const auto namedAt = [&](std::size_t header, std::size_t nameAt) {
        return header + nameAt + member.size() <= zip.size() &&
               std::equal(member.begin(), member.end(), zip.begin() + static_cast<long>(header + nameAt));
    };
    int found = 0;
    for (std::size_t i = 0; i + 4 <= zip.size(); ++i) {
        const std::uint32_t signature = zip[i] | zip[i + 1] << 8 | zip[i + 2] << 16 | std::uint32_t(zip[i + 3]) << 24;
        if (signature == 0x04034b50 && namedAt(i, 30)) put(i + field.local), ++found;
        if (signature == 0x02014b50 && namedAt(i, 46)) put(i + field.central), ++found;
    }
    if (found != 2) throw std::runtime_error("no headers of " + member);
}

}  // namespace kadrello::test
