/*
 * Fills the settings folder in steps that first test what is already there, so a repeated run
 * leaves a complete folder as it is. The size-set root is settled early, because the steps for
 * size sets and stock images work below it. Looking the root up creates nothing and treats an
 * unreadable folder as no match, while the deployment creates the folder and lets errors out.
 */
#include "shell/settings_deployment.h"

#include <cstdint>

#include "core/digest.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "shell/file_moves.h"
#include "shell/zip_extract.h"

namespace kadrello::shell {
namespace fs = std::filesystem;
namespace {

const char* const kStockImages[] = {"25x30.png", "35x45.png", "40x50.png", "40x60.png", "50x50.png"};
// The stock images are small drawings; an operator's own image in their place may be a photograph,
// but nothing near this.
constexpr std::uint64_t kStockImageLimit = 256ull << 20;

bool isHidden(const fs::path& entry)
{
    return entry.filename().string().starts_with('.');
}

std::string fileName(const fs::path& entry)
{
    return entry.filename().string();
}

// "トリミン*設定" as the shell's wildcard matches it: byte prefix and suffix, so that a name whose
// "グ" is stored decomposed still matches.
bool isSizeSetRootName(const std::string& name)
{
    const std::string head = "トリミン", tail = "設定";
    return !name.starts_with('.') && name.size() >= head.size() + tail.size() && name.starts_with(head) &&
           name.ends_with(tail);
}

fs::path createdSizeSetRoot(const fs::path& settingPath)
{
    // Makes one level only, so the settings folder has to exist before this is called.
    const fs::path root = sizeSetRootFolder(settingPath);
    if (!fs::is_directory(root))
        fs::create_directory(root);
    return root;
}

// A single table in any visible subfolder counts, whatever the set is called, so an operator who
// keeps only sets of their own does not get the defaults back.
bool anySizeSetHasBasicTable(const fs::path& root)
{
    for (const auto& folder : fs::directory_iterator(root)) {
        if (isHidden(folder.path()) || !folder.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(folder.path())) {
            const std::string name = fileName(file.path());
            if (name.starts_with("基本") && name.ends_with(".csv") && file.is_regular_file())
                return true;
        }
    }
    return false;
}

void copyDefaultSizeSets(const fs::path& root, const fs::path& resourcePath)
{
    const std::initializer_list<std::pair<const char*, const char*>> tableNames = {
        {"k.csv", "基本サイズ.csv"}, {"f.csv", "多面サイズ.csv"}};
    if (!fs::exists(root / kFirstSizeSetName))
        copyFolderAtomically(resourcePath / "setting", root / kFirstSizeSetName, tableNames);
    if (!fs::exists(root / kSecondSizeSetName))
        copyFolderAtomically(resourcePath / "setting2", root / kSecondSizeSetName, tableNames);
}

void replaceEarlierStockImages(const fs::path& root, const fs::path& resourcePath,
                               const StockImageDigests& earlierStock)
{
    for (const char* name : kStockImages) {
        const fs::path installed = root / kFirstSizeSetName / name;
        const auto known = earlierStock.find(name);
        // An image the operator deleted is not brought back, and with no digests known for a name
        // its file is not even read.
        if (known == earlierStock.end() || !fs::is_regular_file(installed))
            continue;
        const std::string digest = sha256OfFile(installed);
        for (const std::string& earlier : known->second) {
            if (digest == earlier) {
                // An interruption leaves the old image, never half a new one.
                writeFileAtomically(installed,
                                    files::readRegularFile(resourcePath / "setting" / name, kStockImageLimit));
                break;
            }
        }
    }
}

bool hasVisibleEntry(const fs::path& folder)
{
    if (!fs::is_directory(folder))
        return false;
    // Hidden files do not count, so a back_img with nothing but a dot file in it is still filled
    // from the archive.
    for (const auto& entry : fs::directory_iterator(folder))
        if (!isHidden(entry.path()))
            return true;
    return false;
}

}  // namespace

const StockImageDigests& earlierStockImageDigests()
{
    // This is the first release that ships its own stock images: no earlier version to replace.
    static const StockImageDigests none;
    return none;
}

fs::path sizeSetRootFolder(const fs::path& settingPath)
{
    const fs::path candidate = firstSizeSetRootCandidate(settingPath);
    std::error_code ignored;
    // The error code keeps a candidate that cannot be examined from throwing; it falls through to
    // the usual name.
    if (!candidate.empty() && fs::is_directory(candidate, ignored))
        return candidate;
    // The usual name; when a file took the first match while the folder exists, the folder serves.
    return settingPath / kSizeSetRootName;
}

fs::path firstSizeSetRootCandidate(const fs::path& settingPath)
{
    std::error_code error;
    // A settings folder that is missing or cannot be read sets the error at construction, a
    // failure midway sets it in increment, and both end the search with an empty path instead of
    // an exception.
    for (fs::directory_iterator it(settingPath, error), end; !error && it != end; it.increment(error))
        if (isSizeSetRootName(fileName(it->path())))
            return it->path();
    return {};
}

std::string sha256OfFile(const fs::path& file)
{
    return sha256Hex(files::readRegularFile(file, kStockImageLimit));
}

void deploy_default_settings(const fs::path& settingPath, const fs::path& resourcePath,
                             const StockImageDigests& earlierStock)
{
    if (!fs::is_directory(settingPath))
        fs::create_directories(settingPath);
    const fs::path root = createdSizeSetRoot(settingPath);
    if (!anySizeSetHasBasicTable(root))
        copyDefaultSizeSets(root, resourcePath);
    // Runs even when no set was copied, since outdated images are found in folders that already
    // existed.
    replaceEarlierStockImages(root, resourcePath, earlierStock);
    if (!fs::exists(settingPath / "dpi.txt"))
        writeFileAtomically(settingPath / "dpi.txt", "300\n600\n");
    // The archive is unpacked into the settings folder itself, so it has to carry the back_img
    // folder for this test to find it at the next start.
    if (!hasVisibleEntry(settingPath / "back_img"))
        extractZipInto(resourcePath / "back_img.zip", settingPath);
}

}  // namespace kadrello::shell
