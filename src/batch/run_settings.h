#pragma once
// The values a run derives once from its snapshot: the resolution, the copies per person, the run's
// Japan-time timestamp and the names of the output folders.
#include <chrono>
#include <string>

#include "sizes/size_records.h"

namespace kadrello::batch {

inline constexpr const char* kPixelSizeText = "ピクセル指定";

// "300dpi" → 300 (every "dpi" removed, the rest a decimal integer); "ピクセル指定" → 254, at which a
// pixel size (pixels / 100 in centimetre units) gives back whole pixels. Anything else, and a
// resolution outside 1 to 65535: ValueError.
int dpiValue(const std::string& dpiText);
// The resolution the file records: 300 for pixel sizes, else the run's resolution.
int fileDpi(const std::string& dpiText);

// "3枚/人" → 3: a number without leading zero followed by "枚/人". Anything else: ValueError.
int copiesPerPerson(const std::string& photoNumText);

// The run's timestamp in Japan time (UTC + 9 whatever the machine's zone), "%Y%m%d_%H%M%S".
std::string japanTimestamp(std::chrono::system_clock::time_point now);

// Output folder name of a source folder: "<folder>_(<entry, file-system characters full width>)_<stamp>",
// or "<folder>_<short actual-size text>_<stamp>" for the actual-size entry. A name longer than
// runFolderNameRoom() is cut in the folder's part, then in the size's, never in the stamp.
std::string outputFolderName(const std::string& sourceDir, const std::string& outputName,
                             const sizes::TextSetting& textSetting, const std::string& timestamp);

// Progress prefix of a folder: "[ﾌｫﾙﾀﾞn/N] " when the run covers several folders, else "".
std::string folderPrefix(int folderNumber, int folderCount);

// Number of decimal digits of the expected sheet count ⌈names × copies / slots⌉; an empty list counts
// as one sheet (its digits are never read).
int sheetCountDigits(std::size_t names, int copiesPerName, int slotsPerSheet);

}  // namespace kadrello::batch
