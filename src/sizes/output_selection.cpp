/*
 * Finds the chosen output entry by name and works out how many sheets a batch of files fills. A
 * missing name is handled in two ways: requireOutputEntry throws, while getTboxinfo returns null
 * or falls back to another entry, depending on mode. calcPage gets both of its per-unit counts
 * from get_person_num.
 */
#include "sizes/output_selection.h"

#include <charconv>
#include <string_view>

#include "core/errors.h"
#include "core/pyarith.h"
#include "core/pyformat.h"

namespace kadrello::sizes {
namespace {

std::int64_t photosPerPerson(const std::optional<std::string>& photo_num)
{
    constexpr std::string_view kUnit = "枚/人";
    const std::string text = photo_num.value_or("");
    // Lengths are in bytes: the unit takes 7 in UTF-8, so "4枚/人" has 8 and leaves "4", while the
    // unit alone is refused.
    const bool shaped = text.size() > kUnit.size() && text.compare(text.size() - kUnit.size(), kUnit.size(), kUnit) == 0;
    const std::string_view digits = shaped ? std::string_view(text).substr(0, text.size() - kUnit.size()) : "";
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // A first digit of 1 to 9 rules out zero, signs and leading zeros; the end check refuses "4a",
    // and a count beyond 64 bits sets error.
    const bool wholeNumber = !digits.empty() && digits.front() >= '1' && digits.front() <= '9' &&
                             error == std::errc() && end == digits.data() + digits.size();
    if (!wholeNumber)
        throw ValueError("枚数/人の指定が読めません: " + (photo_num ? text : std::string("False")));
    return count;
}

OutputEntryPtr entryNamed(const TrimingList& trimingList, const std::string& output)
{
    for (const OutputEntryPtr& entry : trimingList)
        if (entry->name == output)
            return entry;
    return nullptr;
}

}  // namespace

OutputEntryMissing::OutputEntryMissing(const std::string& output)
    : Error("出力サイズ「" + output + "」が選択中のサイズ設定にありません。出力サイズを選び直してください。")
{
}

OutputEntryPtr requireOutputEntry(const TrimingList& trimingList, const std::string& output)
{
    if (OutputEntryPtr entry = entryNamed(trimingList, output))
        return entry;
    py::print({std::string("NO WAY")});
    throw OutputEntryMissing(output);
}

OutputEntryPtr getTboxinfo(const TrimingList& trimingList, const std::string& output, int mode)
{
    // With a mode other than 0 a missing entry comes back as null, which the caller must test for.
    if (OutputEntryPtr entry = entryNamed(trimingList, output); entry || mode != 0)
        return entry;
    py::print({std::string("NO WAY")});
    // The fallback is the second entry, so the list needs at least two.
    if (trimingList.size() < 2)
        throw Error("出力サイズ[" + output + "]がありません");
    return trimingList[1];
}

std::pair<std::int64_t, std::int64_t> get_person_num(const TrimingList& trimingList, const std::string& output,
                                                     const std::optional<std::string>& photo_num)
{
    const std::int64_t num_per_person = photosPerPerson(photo_num);
    const std::int64_t num_per_seet = static_cast<std::int64_t>(getTboxinfo(trimingList, output)->plist.size());
    return {num_per_person, num_per_seet};
}

std::int64_t calcPage(const TrimingList& trimingList, const std::string& output,
                      const std::optional<std::string>& photo_num, std::size_t fileCount)
{
    const auto [num_per_person, num_per_seet] = get_person_num(trimingList, output, photo_num);
    // 3 files at 4 photos each make 12; with 8 places in plist, 12 / 8 rounds up to 2.
    return py::ceilDiv(static_cast<std::int64_t>(fileCount) * num_per_person, num_per_seet);
}

}  // namespace kadrello::sizes
