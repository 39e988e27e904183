/*
 * Halves the memory the machine has available, taking a reading of 0 as unknown.
 */
#include "engine/divide/RecoveryMemory.h"

#include "base/MachineMemory.h"

std::uint64_t RecoveryMemoryBudget() {
    const std::uint64_t available = MachineMemory::Available();
    return available == 0 ? 256ull << 20 : available / 2;
}
