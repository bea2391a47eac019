#include "batch/run_settings.h"

#include <ctime>
#include <filesystem>

#include "core/control_ranges.h"
#include "core/errors.h"
#include "core/number_text.h"
#include "batch/output_files.h"
#include "core/pyarith.h"
#include "sizes/escape_os.h"

namespace kadrello::batch {
namespace {

std::string withoutAll(std::string text, const std::string& part)
{
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

}  // namespace

int dpiValue(const std::string& dpiText)
{
    if (dpiText == kPixelSizeText)
        return 254;
    const std::int64_t dpi = py::toInt(withoutAll(dpiText, "dpi"));
    // The resolution list holds only what a JPEG header carries; anything else here would wrap in the
    // narrowing below and be written as some other resolution.
    if (dpi < controls::kLowestResolution || dpi > controls::kHighestResolution)
        throw ValueError("no resolution a sheet can carry: '" + dpiText + "'");
    return static_cast<int>(dpi);
}

int fileDpi(const std::string& dpiText)
{
    return dpiText == kPixelSizeText ? 300 : dpiValue(dpiText);
}

int copiesPerPerson(const std::string& photoNumText)
{
    static const std::string suffix = "枚/人";
    std::size_t digits = 0;
    while (digits < photoNumText.size() && photoNumText[digits] >= '0' && photoNumText[digits] <= '9')
        ++digits;
    const bool wellFormed = digits > 0 && digits <= 9 && photoNumText[0] != '0' &&
                            photoNumText.compare(digits, std::string::npos, suffix) == 0;
    if (!wellFormed)
        throw ValueError("copies per person not understood: '" + photoNumText + "'");
    return std::stoi(photoNumText.substr(0, digits));
}

std::string japanTimestamp(std::chrono::system_clock::time_point now)
{
    const std::time_t japan = std::chrono::system_clock::to_time_t(now + std::chrono::hours(9));
    std::tm fields{};
    gmtime_r(&japan, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &fields);
    return text;
}

std::string outputFolderName(const std::string& sourceDir, const std::string& outputName,
                             const sizes::TextSetting& textSetting, const std::string& timestamp)
{
    const bool named = outputName != textSetting.notrim;
    const std::string size = named ? sizes::escapeOs(outputName) : textSetting.notrim_mini_text;
    const std::string beforeSize = named ? "_(" : "_";
    const std::string afterSize = (named ? ")_" : "_") + timestamp;
    // A long name is shortened in the source folder's part first (the size and the run time tell runs
    // apart), then in the size's. The run time always stays whole: the start of a later run finds what
    // a killed one left by the time at the end.
    const std::size_t room = runFolderNameRoom();
    const std::size_t fixed = beforeSize.size() + afterSize.size();
    const std::string tail = beforeSize + utf8Prefix(size, room > fixed ? room - fixed : 0) + afterSize;
    const std::string folder = std::filesystem::path(sourceDir).filename().string();
    return utf8Prefix(folder, room > tail.size() ? room - tail.size() : 0) + tail;
}

std::string folderPrefix(int folderNumber, int folderCount)
{
    if (folderCount <= 1)
        return "";
    return "[ﾌｫﾙﾀﾞ" + std::to_string(folderNumber) + "/" + std::to_string(folderCount) + "] ";
}

int sheetCountDigits(std::size_t names, int copiesPerName, int slotsPerSheet)
{
    std::int64_t sheets = py::ceilDiv(static_cast<std::int64_t>(names) * copiesPerName, slotsPerSheet);
    if (sheets < 1)
        sheets = 1;
    return static_cast<int>(std::to_string(sheets).size());
}

}  // namespace kadrello::batch

