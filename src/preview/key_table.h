#pragma once
// What a held key or pad button does to the shown photograph at each beat of the key repeat (every
// 0.05 s): the first row of the table whose key is held moves, turns or scales the adjustment record by
// one step; with "shift" held the step is a thousandth. Key names are the preview's own ("right",
// "numpad6", "shift", ...): a keypad key and the on-screen pad button of the same digit share a name.
#include <optional>
#include <set>
#include <string>

#include "core/photo_param.h"

namespace kadrello::preview {

using HeldKeys = std::set<std::string>;

// The record field a row changes.
enum class AdjustField { Tate, Yoko, Kaiten, Daisyou };

struct KeyStep {
    AdjustField field;
    double change;  // per beat, before the shift factor
};

// The step of the first table row whose key is held; nothing when no row applies (only "shift", or a
// key outside the table).
std::optional<KeyStep> heldStep(const HeldKeys& held);
// 0.001 while "shift" is held, else 1.
double stepFactor(const HeldKeys& held);
// One beat of the key repeat on `record`; false when no row applied and the record is unchanged.
bool applyKeyStep(PhotoParam& record, const HeldKeys& held);

// The name a pad button enters the held set under: "numpad" and its digit.
std::string padKeyName(const std::string& digit);

}  // namespace kadrello::preview
