// A size set of any content: the basic-size table, then after the first NUL byte the sheet table,
// through decoding and both row readers. A table is read or refused with TextDecodeError or
// SizeTableError; every entry read holds its photo sizes. Anything else is a fault.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text_codec.h"
#include "sizes/size_errors.h"
#include "sizes/size_tables.h"

using namespace kadrello;
using namespace kadrello::sizes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = std::min(input.find('\0'), input.size());
    const std::string_view basic = input.substr(0, split);
    const std::string_view sheets = split < input.size() ? input.substr(split + 1) : std::string_view();
    SizeSetReading reading;
    reading.setName = "fuzz";
    try {
        readBasicSizeTable(readTableRecords(decodeShiftJis(basic)), reading);
        readSheetTable(readTableRecords(decodeShiftJis(sheets)), "/nonexistent-size-set", reading);
    } catch (const TextDecodeError&) {
    } catch (const SizeTableError&) {
    }
    for (const auto& entry : reading.trimingList) {
        if (!entry) std::abort();
        for (const auto& slot : entry->plist)
            if (!slot.photo) std::abort();
    }
    return 0;
}
