#pragma once
// How much memory a divide may hold its recovery data in: half of what the
// machine has available when the run starts, so that the split leaves the
// page cache and other programs room (base/MachineMemory.h). Linux:
// MemAvailable (/proc/meminfo), lowered to what the process's memory cgroup
// (v2 memory.max, v1 memory.limit_in_bytes) has left; Windows: the
// available physical memory.
// Recovery data past it is computed in a second pass over the pieces
// (engine/divide/RecoveryFiles.h).
#include <cstdint>

// Never throws; 256 MiB when nothing can be read.
std::uint64_t RecoveryMemoryBudget();
