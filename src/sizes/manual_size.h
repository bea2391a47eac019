#pragma once
// The temporary manual size: five texts typed in the manual size dialog, validated here and turned
// into an output entry with the same crop parameters as a basic-size row.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "sizes/size_records.h"

namespace kadrello::sizes {

inline constexpr const char* kUnitMillimetre = "mm（ﾐﾘﾒｰﾄﾙ）";
inline constexpr const char* kUnitPixel = "ﾋﾟｸｾﾙ";

// The stored manual size as the size reader takes it from the application's record.
struct ManualSizeTexts {
    std::string unit_spinner = kUnitMillimetre;  // unit selector text
    std::string show_unit = "mm";                // "mm" or "px"
    std::string width_input;
    std::string height_input;
    std::string margin_input;
    std::string face_size_input;
    std::string top_margin_input;
};

// A pixel count: ASCII or other digit characters only, at least one.
bool is_positive_integer(std::string_view s);
// A decimal number (optional sign, digits with an optional point, optional exponent, white space
// around allowed) that is finite and not negative. Never fails.
bool is_positive_float(std::string_view s);

// What a manual size may be, in millimetres (in pixels ten times as many): the width and height of the
// photograph, and the margin around it. Beyond these a sheet could not be written or held: its
// conversion to pixels would overflow, or one photograph would take gigabytes.
inline constexpr double kManualSideMin = 1;
inline constexpr double kManualSideMax = 500;
inline constexpr double kManualMarginMax = 50;

// (is_error, error_mess): the first faulty item's message, or (false, "") when the texts are usable.
// Each item in turn: its form, and width, height and head size must be above 0 (a size without area or
// without a head has no usable crop parameters); then what can be printed: width and height from
// kManualSideMin to kManualSideMax, margin up to kManualMarginMax, head size from kManualSideMin and
// the top-to-crown distance from 0, both up to the height. Either message names the item and its range.
std::pair<bool, std::string> checkfreeSetting(const std::string& unit_text, const std::string& width_text,
                                              const std::string& height_text, const std::string& margin_text,
                                              const std::string& face_size_text,
                                              const std::string& top_margin_text);

// "35×45_m0_fs32_tm3": the name of the manual entry, from the texts as stored.
std::string manualSizeName(const ManualSizeTexts& texts);
// The manual entry (one slot, default guides). The texts must have passed checkfreeSetting.
std::shared_ptr<outPutSizeClass> makeManualEntry(const ManualSizeTexts& texts);

}  // namespace kadrello::sizes
