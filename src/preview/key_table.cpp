/*
 * Turns the set of held key names into one change of an adjustment record. A beat takes the first
 * matching row, scales its step by the shift factor and adds the product to the field the row
 * names. Nothing is kept between beats, so the outcome depends only on the held set and the
 * record.
 */
#include "preview/key_table.h"

#include <array>

namespace kadrello::preview {
namespace {

struct Row {
    const char* padKey;
    const char* arrowKey;  // null: the row has no arrow key
    KeyStep step;
};

// Checked in this order, so "right" with "left" moves right and an arrow wins over a corner.
constexpr std::array<Row, 8> kRows{{
    {"numpad6", "right", {AdjustField::Yoko, +0.2}},
    {"numpad4", "left", {AdjustField::Yoko, -0.2}},
    {"numpad2", "down", {AdjustField::Tate, +0.2}},
    {"numpad8", "up", {AdjustField::Tate, -0.2}},
    {"numpad3", nullptr, {AdjustField::Kaiten, +4.0}},
    {"numpad1", nullptr, {AdjustField::Kaiten, -4.0}},
    {"numpad7", nullptr, {AdjustField::Daisyou, -2.0}},
    {"numpad9", nullptr, {AdjustField::Daisyou, +2.0}},
}};

// Returns a reference into `record`, so the caller's += changes the record itself. Daisyou leaves
// the switch for the last return.
double& fieldOf(PhotoParam& record, AdjustField field)
{
    switch (field) {
    case AdjustField::Tate:
        return record.tate;
    case AdjustField::Yoko:
        return record.yoko;
    case AdjustField::Kaiten:
        return record.kaiten;
    case AdjustField::Daisyou:
        break;
    }
    return record.daisyou;
}

}  // namespace

std::optional<KeyStep> heldStep(const HeldKeys& held)
{
    for (const Row& row : kRows)
        if (held.contains(row.padKey) || (row.arrowKey && held.contains(row.arrowKey)))
            return row.step;
    return std::nullopt;
}

double stepFactor(const HeldKeys& held)
{
    return held.contains("shift") ? 0.001 : 1;
}

bool applyKeyStep(PhotoParam& record, const HeldKeys& held)
{
    const std::optional<KeyStep> step = heldStep(held);
    if (!step)
        return false;
    // With "right" and "shift" held, yoko gains 0.2 × 0.001 = 0.0002. The sum is not clamped.
    fieldOf(record, step->field) += step->change * stepFactor(held);
    return true;
}

std::string padKeyName(const std::string& digit)
{
    return "numpad" + digit;
}

}  // namespace kadrello::preview
