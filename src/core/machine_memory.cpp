/*
 * Reads the MemAvailable figure out of /proc/meminfo text and turns it from kB into bytes; parsing
 * is kept apart from opening the file, so it works on any text.
 */
#include "core/machine_memory.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kadrello {

std::optional<std::uint64_t> availableMemoryBytes(std::string_view meminfo) {
    std::istringstream lines{std::string(meminfo)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        // The label "MemAvailable:" is 13 characters long, so this leaves the number and its unit.
        std::istringstream fields(line.substr(13));
        std::uint64_t kilobytes = 0;
        std::string unit;
        if (fields >> kilobytes >> unit && unit == "kB") return kilobytes * 1024;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> machineAvailableMemory() {
    std::ifstream file("/proc/meminfo");
    // A file that cannot be opened gives an empty text, and so nullopt.
    const std::string text(std::istreambuf_iterator<char>(file), {});
    return availableMemoryBytes(text);
}

}  // namespace kadrello
