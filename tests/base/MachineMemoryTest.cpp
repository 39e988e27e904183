#include "base/MachineMemory.h"

#include <gtest/gtest.h>

// Every budget is taken from these readings: each must be a real figure of
// this machine, what is available now no more than what there is.
TEST(MachineMemory, ReadsWhatThereIsAndWhatIsAvailable) {
    const std::uint64_t total = MachineMemory::Total();
    const std::uint64_t available = MachineMemory::Available();
    EXPECT_GE(total, std::uint64_t{1} << 28) << "a machine that runs this has 256 MiB";
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
}
