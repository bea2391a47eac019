#pragma once
// What the options file keeps of the per-photo adjustment table. The table holds a record for every
// size of every photograph of the run, so a size table of 100,000 rows makes 100,000 records per
// photograph; most of them are still the default the screen seeded them with. The file keeps a record
// only when it differs from its size's default adjustment (the entry of the default adjustments, else
// all four values zero), and keeps at most kMaxSavedAdjustments of those, in the table's order (folder
// label, file name, size name); the ones past the bound are left out with a log line. Every photograph
// keeps its entry, empty when all its records were left out.
#include <cstddef>

#include "core/photo_param.h"

namespace kadrello::shell {

inline constexpr std::size_t kMaxSavedAdjustments = 200'000;

struct SavedAdjustments {
    AdjustmentStore table;
    std::size_t pastBound = 0;  // records that differ from their default but were left out
};

// `defaults`: the per-size default adjustments, or none when the screen has none.
SavedAdjustments adjustmentsToSave(const AdjustmentStore& table, const PhotoParams* defaults);

}  // namespace kadrello::shell
