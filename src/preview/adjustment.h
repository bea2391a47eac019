#pragma once
// What the six sliders of the left panel do to the adjustment records and the two live values, and
// apply-to-all: the shown photograph's adjustment copied to every other photograph of the folder set
// and kept as the starting adjustment of the output size.
#include <optional>
#include <string>

#include "core/photo_param.h"
#include "core/trim_state.h"

namespace kadrello::preview {

enum class SliderKey { Tate, Yoko, Kaiten, Daisyou, Sharp, Speed };

// The slider's `key` property; nothing for an unknown key.
std::optional<SliderKey> sliderKey(const std::string& key);
// True for the four sliders that write the shown photograph's adjustment record.
bool isCorrection(SliderKey key);
// Writes `value` into the record's entry of a correction slider, as given (no rounding, no clamping).
void setCorrection(PhotoParam& record, SliderKey key, double value);

// The text beside the sharpness slider ("0.07") and beside the quality slider (2000 → "1", 2500 → "2",
// 3000 → "3").
std::string sharpnessLabel(double sharpval);
std::string qualityLabel(double speedval);

// Gives every photograph still in the folder set, except the one shown (file `shownFile` of folder
// `shownLabel`), its own copy of `shown` for the size `sizeName`; records of other sizes stay.
void applyToAll(AdjustmentStore& store, const trim::FolderSet& folders, const std::string& shownLabel,
                const std::string& shownFile, const std::string& sizeName, const PhotoParam& shown);

}  // namespace kadrello::preview
