// What the budgets share out comes from the machine itself: on Linux its available memory is read.
#include "core/machine_memory.h"

#include <gtest/gtest.h>

namespace kadrello {
namespace {

TEST(MachineMemory, ThisMachineSaysWhatItHasAvailable)
{
    // Without it both budgets fall back to figures of no machine in particular.
    const std::optional<std::uint64_t> available = machineAvailableMemory();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
}

}  // namespace
}  // namespace kadrello
