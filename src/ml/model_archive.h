#pragma once
// Model bundles that hold several model files in one ZIP archive (a ".task" file): their members read
// into memory by name.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kadrello::ml {

// Every file member of the archive in `bytes`, by its name inside the archive. Throws ModelError naming
// `displayName` when the bytes are not a readable archive. Members larger than the reader's limit on
// one model (256 MB) are refused, so that a damaged size field cannot exhaust memory.
std::map<std::string, std::vector<uint8_t>> readArchiveMembers(const std::vector<uint8_t>& bytes,
                                                               const std::string& displayName);

}  // namespace kadrello::ml
