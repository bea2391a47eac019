#pragma once
// The options record and the per-size default adjustments as the options file stores them (JSON in the
// record's key order). Reading is lenient: a key that is missing or of the wrong kind takes its default,
// so that a hand-edited or older file never stops the first rebuild.
#include <optional>

#include "core/trim_state.h"
#include "shell/persisted_options.h"

namespace kadrello::window {

shell::OrderedJson cutParamToJson(const trim::CutParam& record);
// The record with `table` in place of its own per-photo table.
shell::OrderedJson cutParamToJson(const trim::CutParam& record, const AdjustmentStore& table);
// No record when the saved one has no per-photo table `param` (it was not written by a rebuild).
std::optional<trim::CutParam> cutParamFromJson(const shell::OrderedJson& saved);

shell::OrderedJson sizeAdjustmentsToJson(const PhotoParams& adjustments);
PhotoParams sizeAdjustmentsFromJson(const shell::OrderedJson& saved);

}  // namespace kadrello::window
