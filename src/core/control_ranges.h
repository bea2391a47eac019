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

// The resolutions the resolution selector may offer: what a JPEG header's density carries (sixteen
// bits), and above 0, which gives no image.
inline constexpr int kLowestResolution = 1;
inline constexpr int kHighestResolution = 65535;

}  // namespace kadrello::controls
