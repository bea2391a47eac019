#include "sizes/size_loader.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/control_ranges.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/pyformat.h"
#include "core/text_codec.h"
#include "core/unicode_chars.h"
#include "sizes/escape_os.h"
#include "sizes/size_errors.h"
#include "sizes/size_tables.h"
#include "sizes/table_text.h"

namespace kadrello::sizes {
namespace fs = std::filesystem;
namespace {

const std::string kResolutionMessage = "dpi設定を読み込めませんでした。";

class ResolutionError : public Error {
public:
    using Error::Error;
};

// A size table holds a studio's price list of sizes: a few hundred rows. The two one-line text files
// hold less still.
constexpr std::uint64_t kSizeTableLimit = 16ull << 20;
constexpr std::uint64_t kTextFileLimit = 1ull << 20;

// Nothing when the file cannot be read, is not a regular file or is larger than `limit`.
std::optional<std::string> readBytes(const fs::path& file, std::uint64_t limit)
{
    try {
        return files::readRegularFile(file, limit);
    } catch (const files::ReadError&) {
        return std::nullopt;
    }
}

// Lines split at LF, CR LF or CR, without their line ends.
std::vector<std::u32string_view> textLines(std::u32string_view text)
{
    std::vector<std::u32string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != U'\n' && text[end] != U'\r')
            ++end;
        lines.push_back(text.substr(start, end - start));
        if (end + 1 < text.size() && text[end] == U'\r' && text[end + 1] == U'\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// prefix*suffix within one name; the two parts may not overlap.
bool matchesWildcard(std::string_view name, std::string_view prefix, std::string_view suffix)
{
    return name.size() >= prefix.size() + suffix.size() && startsWith(name, prefix) && endsWith(name, suffix);
}

// Entries of a folder in the order the file system lists them; an unreadable folder lists nothing.
std::vector<fs::path> listFolder(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

struct FoundTable {
    fs::path file;
    fs::path setFolder;
};

// The first "<prefix>*.csv" of the size set, under the first "トリミン*設定" folder that has one. The
// wildcard in the root name stands for the one character with a voiced-sound mark, which a copy from
// another system may have stored decomposed.
FoundTable findTable(const fs::path& setting_path, const std::string& setName, std::string_view prefix)
{
    if (isPlainFolderName(setName)) {
        for (const fs::path& root : listFolder(setting_path)) {
            if (!matchesWildcard(root.filename().string(), "トリミン", "設定"))
                continue;
            const fs::path setFolder = root / setName;
            for (const fs::path& file : listFolder(setFolder))
                if (matchesWildcard(file.filename().string(), prefix, ".csv"))
                    return {file, setFolder};
        }
    }
    throw SizeTableError("list index out of range");
}

std::vector<TableRecord> readTableFile(const fs::path& file, const std::string& setName, const std::string& kind)
{
    const std::string lead = "「" + setName + "」の" + kind + "のファイル[" + file.filename().string() + "]";
    const auto bytes = readBytes(file, kSizeTableLimit);
    if (!bytes)
        throw SizeTableError(lead + "を開けません");
    try {
        return readTableRecords(decodeShiftJis(*bytes));
    } catch (const TextDecodeError& e) {
        throw SizeTableError(lead + "に" + e.what());
    }
}

SizeSetReading startReading(const std::string& setName)
{
    SizeSetReading reading;
    reading.setName = setName;
    const PhotoSizePtr builtin = makeBuiltinPhotoSize();
    reading.pSClassList[builtin->name] = builtin;
    reading.trimingList.push_back(makeSinglePhotoEntry(builtin, {1.5, 2.0}));
    return reading;
}

TrimingList readSizeSet(const SizeLoadRequest& request, const TextSetting& text_setting)
{
    SizeSetReading reading = startReading(request.current_setting);
    const FoundTable basic = findTable(request.setting_path, request.current_setting, "基本");
    readBasicSizeTable(readTableFile(basic.file, request.current_setting, "基本サイズ"), reading);
    const FoundTable sheets = findTable(request.setting_path, request.current_setting, "多面");
    readSheetTable(readTableFile(sheets.file, request.current_setting, "多面サイズ"), sheets.setFolder, reading);
    reading.trimingList.push_back(makeSinglePhotoEntry(makeActualSizePhotoSize(text_setting.notrim), {1.5, 2.0}));
    return std::move(reading.trimingList);
}

TrimingList manualSizeList(const ManualSizeTexts& manual)
{
    SizeSetReading reading = startReading(kManualSetName);
    reading.trimingList.push_back(makeManualEntry(manual));
    return std::move(reading.trimingList);
}

// "0300" and "３００" both read as "300".
std::string decimalText(std::u32string_view digits)
{
    std::string text;
    for (char32_t c : digits) {
        const int value = unicode::decimalDigitValue(c);
        if (value < 0)
            throw ResolutionError(kResolutionMessage);  // a digit without decimal value, such as ²
        if (!text.empty() || value != 0)
            text.push_back(static_cast<char>('0' + value));
    }
    return text;
}

// Outside the resolutions a JPEG header carries a line would be shown in the selector and then written
// as some other resolution, or not at all.
using controls::kHighestResolution;
using controls::kLowestResolution;

// The resolution that a line's decimal digits (leading zeros dropped) give, or nothing when it is not
// usable. The length is looked at first: a line of a hundred digits would overflow any integer.
std::optional<int> usableResolution(const std::string& digits)
{
    if (digits.empty() || digits.size() > std::to_string(kHighestResolution).size())
        return std::nullopt;
    const int value = std::stoi(digits);
    if (value < kLowestResolution || value > kHighestResolution)
        return std::nullopt;
    return value;
}

std::string lineMessage(const std::string& fault, std::u32string_view line)
{
    return kResolutionMessage + fault + "\n[" + encodeUtf8(line) + "]の行";
}

std::vector<std::string> readResolutions(const fs::path& setting_path)
{
    const auto bytes = readBytes(setting_path / "dpi.txt", kTextFileLimit);
    if (!bytes)
        throw ResolutionError(kResolutionMessage);
    std::u32string text;
    try {
        text = decodeUtf8(*bytes);
    } catch (const TextDecodeError&) {
        throw ResolutionError(kResolutionMessage);
    }
    std::vector<std::string> resolutions;
    for (std::u32string_view line : textLines(text)) {
        line = unicode::strip(line);
        if (line.empty())
            continue;
        for (char32_t c : line)
            if (!unicode::isDigitCharacter(c))
                throw ResolutionError(lineMessage("整数以外が入っています", line));
        const auto value = usableResolution(decimalText(line));
        if (!value)
            throw ResolutionError(lineMessage(std::to_string(kLowestResolution) + "～" +
                                                  std::to_string(kHighestResolution) + "以外の値が入っています",
                                              line));
        resolutions.push_back(std::to_string(*value) + "dpi");
    }
    // An empty list leaves the resolution selector without the default the rest of the program takes
    // as its first value.
    if (resolutions.empty())
        throw ResolutionError(kResolutionMessage + "解像度が1行もありません");
    return resolutions;
}

SizeLoadResult failure(std::string message, int code)
{
    SizeLoadResult result;
    result.result_flag = false;
    result.e_mess = std::move(message);
    result.e_mode = code;
    return result;
}

}  // namespace

TextSetting readTextSetting(const fs::path& setting_path)
{
    TextSetting setting;
    const auto bytes = readBytes(setting_path / "text_setting.txt", kTextFileLimit);
    if (!bytes)
        return setting;
    try {
        const std::u32string text = decodeUtf8(*bytes);
        for (std::u32string_view line : textLines(text)) {
            line = unicode::strip(line);
            if (!line.empty()) {
                setting.notrim = escapeOs(encodeUtf8(line));
                break;
            }
        }
    } catch (const TextDecodeError& e) {
        py::print({std::string("text_setting.txt"), std::string(e.what())});
    }
    return setting;
}

SizeLoadResult loadSizeCatalogue(const SizeLoadRequest& request, SizeCatalogue& catalogue,
                                 std::vector<std::string>& dpi_settings)
{
    SizeCatalogue loaded;
    SizeLoadResult result;
    loaded.text_setting = readTextSetting(request.setting_path);
    if (request.current_setting == kManualSetName) {
        const ManualSizeTexts& m = request.manual;
        const bool unusable = checkfreeSetting(m.unit_spinner, m.width_input, m.height_input, m.margin_input,
                                               m.face_size_input, m.top_margin_input)
                                  .first;
        if (unusable)
            return failure("手動設定が無い", kManualSizeFailure);
        loaded.trimingList = manualSizeList(m);
        result.output = manualSizeName(m);
    } else {
        try {
            loaded.trimingList = readSizeSet(request, loaded.text_setting);
        } catch (const std::exception& e) {
            return failure(e.what(), kSizeTableFailure);
        }
    }
    const bool readDpi = dpi_settings.empty();
    if (readDpi) {
        try {
            loaded.dpi_setting_org = readResolutions(request.setting_path);
        } catch (const ResolutionError& e) {
            return failure(e.what(), kResolutionFailure);
        }
    } else {
        loaded.dpi_setting_org = catalogue.dpi_setting_org;
    }
    catalogue = std::move(loaded);
    if (readDpi)
        dpi_settings = catalogue.dpi_setting_org;
    return result;
}

}  // namespace kadrello::sizes
