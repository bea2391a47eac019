#include "shell/dropped_items.h"

#include <cctype>
#include <system_error>

#include "core/natural_sort.h"

namespace kadrello::shell {
namespace fs = std::filesystem;

bool isPhotoName(std::string_view name)
{
    // The pattern is tied to the start only: the first character is neither "." nor a line break, and
    // ".jpg" in any case follows later on the same line.
    if (name.empty() || name[0] == '.' || name[0] == '\n')
        return false;
    for (std::size_t at = 1; at + 4 <= name.size(); ++at) {
        if (name[at] == '\n')
            return false;
        const std::string_view four = name.substr(at, 4);
        if (four[0] == '.' && std::tolower(static_cast<unsigned char>(four[1])) == 'j' &&
            std::tolower(static_cast<unsigned char>(four[2])) == 'p' &&
            std::tolower(static_cast<unsigned char>(four[3])) == 'g')
            return true;
    }
    return false;
}

namespace {

// The photographs directly in `folder`, in natural order. A folder named like a photograph is not one.
std::vector<std::string> photosIn(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code kindError;
        if (isPhotoName(name) && fs::is_regular_file(it->path(), kindError))
            names.push_back(name);
    }
    naturalSort(names);
    return names;
}

bool collectFolder(const fs::path& folder, trim::FolderSet& pending)
{
    const std::string label = folder.filename().string();
    if (std::vector<std::string> files = photosIn(folder); !files.empty()) {
        pending.set(label, {folder.string(), std::move(files), {}, std::nullopt});
        return true;
    }
    // One level down, in the order the file system lists the subfolders.
    bool taken = false;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (!fs::is_directory(it->path(), kindError))
            continue;
        const std::string sub = it->path().filename().string();
        if (std::vector<std::string> files = photosIn(it->path()); !files.empty()) {
            pending.set(label + "/" + sub, {(folder / sub).string(), std::move(files), {}, std::nullopt});
            taken = true;
        }
    }
    return taken;
}

// Single files go under "../<folder>", in the order they arrive. Files from two different folders of
// the same name must not share one entry (its path would name only the first folder): the later
// folder gets "../<folder>(2)", "(3)" and so on.
void collectFile(const fs::path& file, trim::FolderSet& pending)
{
    const fs::path folder = file.parent_path();
    const std::string base = "../" + folder.filename().string();
    std::string label = base;
    for (int n = 2;; ++n) {
        trim::dir_entry* entry = pending.find(label);
        if (!entry) {
            pending.set(label, {folder.string(), {file.filename().string()}, {}, std::nullopt});
            return;
        }
        if (entry->dir_path == folder.string()) {
            entry->files.push_back(file.filename().string());
            return;
        }
        label = base + "(" + std::to_string(n) + ")";
    }
}

}  // namespace

bool collectDroppedItem(const fs::path& dropped, trim::FolderSet& pending)
{
    const fs::path item = dropped.has_filename() ? dropped : dropped.parent_path();  // "A/" names folder A
    std::error_code error;
    const fs::file_status status = fs::status(item, error);
    if (error)
        return false;
    if (fs::is_directory(status))
        return collectFolder(item, pending);
    if (fs::is_regular_file(status) && isPhotoName(item.filename().string())) {
        collectFile(item, pending);
        return true;
    }
    return false;
}

}  // namespace kadrello::shell
