#pragma once
// Filling the settings folder at every full start with what the rest of the program reads: the
// size-set root with the two default size sets, the resolution list and the background images.
// Only what is missing is added; whatever the operator made or changed is left alone.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kadrello::shell {

inline constexpr const char* kSizeSetRootName = "トリミング設定";
inline constexpr const char* kFirstSizeSetName = "基本設定";
inline constexpr const char* kSecondSizeSetName = "マージン無し設定";

// Stock image name → SHA-256 digests (lower-case hex) of earlier shipped versions of it. A file in
// "基本設定" that is still such an unchanged earlier copy is replaced by the current stock image.
using StockImageDigests = std::map<std::string, std::vector<std::string>>;

// The earlier stock versions this release knows of.
const StockImageDigests& earlierStockImageDigests();

// The first entry of the settings folder (in the file system's order) whose name is "トリミン",
// anything, "設定" and does not begin with "."; empty when there is none.
std::filesystem::path firstSizeSetRootCandidate(const std::filesystem::path& settingPath);

// The size-set root that the deployment fills and the size tables are read from: the first candidate
// above when it is a folder (its name may be stored in another Unicode form), else "トリミング設定"
// of the settings folder, which need not exist.
std::filesystem::path sizeSetRootFolder(const std::filesystem::path& settingPath);

// The deployment. The first failure ends it with an exception; what was finished stays.
void deploy_default_settings(const std::filesystem::path& settingPath, const std::filesystem::path& resourcePath,
                             const StockImageDigests& earlierStock = earlierStockImageDigests());

// Lower-case hex SHA-256 of a file's bytes. Throws files::ReadError for anything but a regular file of
// at most 256 MB.
std::string sha256OfFile(const std::filesystem::path& file);

}  // namespace kadrello::shell
