/*
 * Keeps one loaded model per normalised path: a brief lock on the map finds the file's entry, then
 * that entry's own lock covers loading and allocation.
 */
#include "ml/model_cache.h"

#include <map>
#include <mutex>

#include "core/resource_folder.h"

namespace kadrello::ml {
namespace {

struct CacheEntry {
    std::mutex loading;
    std::shared_ptr<TfliteModel> model;
};

std::shared_ptr<CacheEntry> entryFor(const std::filesystem::path& file) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<CacheEntry>> entries;
    std::lock_guard lock(mutex);
    // Normalising works on the text alone, so a/./b and a/b share one entry, while a symlink to
    // the same file gets another.
    auto& entry = entries[file.lexically_normal()];
    if (!entry) entry = std::make_shared<CacheEntry>();
    return entry;
}

}  // namespace

std::filesystem::path modelFile(const std::string& name) {
    return resourceFile("models/" + name);
}

std::shared_ptr<TfliteModel> sharedModel(const std::filesystem::path& file) {
    const auto entry = entryFor(file);
    // Only loads of the same file wait for each other.
    std::lock_guard lock(entry->loading);
    if (!entry->model) {
        std::shared_ptr<TfliteModel> model = TfliteModel::fromFile(file);
        model->allocate_tensors();
        // Stored only after both steps succeed: an exception from either leaves the entry empty
        // for the next caller.
        entry->model = std::move(model);
    }
    return entry->model;
}

std::shared_ptr<TfliteModel> sharedResourceModel(const std::string& name) {
    return sharedModel(modelFile(name));
}

}  // namespace kadrello::ml
