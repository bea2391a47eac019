// An options file of any content: reading it never fails (a damaged file falls back to defaults), so
// any exception, crash or sanitizer report is a fault.
#include <cstdint>
#include <string>

#include "shell/persisted_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kadrello::shell::parseOptions(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
