#pragma once
// How much memory the machine has to spare, for the budgets that share it out: the trials of model
// files and the decodes of photographs each take a part of it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kadrello {

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> availableMemoryBytes(std::string_view meminfo);

// MemAvailable of this machine now, or nothing where /proc/meminfo does not say.
std::optional<std::uint64_t> machineAvailableMemory();

}  // namespace kadrello
