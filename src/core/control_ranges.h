#pragma once
// The ranges of the left panel's sliders. The panel builds its sliders with them, and the options file
// is held to them when it is read: a value restored beyond its slider would put the knob at an end
// that does not show it, and render what no operator could have chosen there.
namespace kadrello::controls {

struct SliderRange {
    double low;
    double high;

    bool holds(double value) const { return value >= low && value <= high; }
};

// The four corrections of an adjustment record (縦, 横, 回転, 大小).
inline constexpr SliderRange kTateRange{-20, 20};
inline constexpr SliderRange kYokoRange{-20, 20};
inline constexpr SliderRange kKaitenRange{-400, 400};
inline constexpr SliderRange kDaisyouRange{-400, 400};

// シャープ: the sharpening strength.
inline constexpr SliderRange kSharpnessRange{0, 0.25};

}  // namespace kadrello::controls
