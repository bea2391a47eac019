/*
 * Walks the whole adjustment table once, copies the records that differ from their default and
 * counts those that no longer fit, for the log line.
 */
#include "shell/saved_adjustments.h"

#include <cstdio>

namespace kadrello::shell {
namespace {

bool isDefault(const std::string& sizeName, const PhotoParam& adjustment, const PhotoParams* defaults)
{
    if (defaults) {
        const auto found = defaults->find(sizeName);
        if (found != defaults->end())
            return adjustment == found->second;
    }
    return adjustment == PhotoParam{};
}

}  // namespace

SavedAdjustments adjustmentsToSave(const AdjustmentStore& table, const PhotoParams* defaults)
{
    SavedAdjustments saved;
    std::size_t kept = 0;
    for (const auto& [label, photos] : table) {
        auto& savedPhotos = saved.table[label];
        for (const auto& [file, sizes] : photos) {
            PhotoParams& savedSizes = savedPhotos[file];
            for (const auto& [sizeName, adjustment] : sizes) {
                if (isDefault(sizeName, adjustment, defaults))
                    continue;
                // The walk goes on past the bound so that the count is complete: 200,003 differing
                // records give 200,000 kept and 3 in pastBound.
                if (kept == kMaxSavedAdjustments) {
                    ++saved.pastBound;
                    continue;
                }
                ++kept;
                // Sizes arrive in the source's own order, so the end is the right place and no
                // search is needed.
                savedSizes.emplace_hint(savedSizes.end(), sizeName, adjustment);
            }
        }
    }
    if (saved.pastBound > 0) {
        std::printf("options file: %zu per-photo adjustments left out, past the %zu it keeps\n", saved.pastBound,
                    kMaxSavedAdjustments);
        std::fflush(stdout);
    }
    return saved;
}

}  // namespace kadrello::shell
