#pragma once
// Model bundles that hold several model files in one ZIP archive (a ".task" file), and the limit on
// the bytes of one model, whether it is a file of its own or a member of a bundle.
#include <cstdint>
#include <string>
#include <vector>

namespace kadrello::ml {

// 256 MB: the largest model the reader takes, as large as its largest tensor may be (2^26 floats).
// The shipped and studio models are a few tens of MB at most.
inline constexpr std::uint64_t kMaxModelBytes = std::uint64_t(256) << 20;

// The member `member` of the archive in `bytes`, found by its exact name; no other member is opened.
// It is read to its end, so that its checksum is checked. Throws ModelError naming `displayName` when
// the bytes are not a readable archive, the member is missing, damaged (a wrong checksum, a size other
// than its header states) or larger than `limit` bytes (by its header or by what it inflates to:
// nothing larger is allocated).
std::vector<std::uint8_t> readArchiveMember(const std::vector<std::uint8_t>& bytes, const std::string& member,
                                            const std::string& displayName, std::uint64_t limit = kMaxModelBytes);

}  // namespace kadrello::ml
