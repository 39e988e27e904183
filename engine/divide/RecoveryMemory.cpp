#include "engine/divide/RecoveryMemory.h"

#include <algorithm>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
constexpr std::uint64_t kUnknown = UINT64_MAX;

#ifndef _WIN32
// The first number in the file at path, or kUnknown ("max", no file).
std::uint64_t NumberIn(const std::string& path) {
    std::ifstream in(path);
    std::uint64_t value = 0;
    return in >> value ? value : kUnknown;
}

// What the memory cgroup of this process may still take: its limit less
// its usage, on either version of cgroups.
std::uint64_t CgroupRoom() {
    std::ifstream groups("/proc/self/cgroup");
    std::uint64_t room = kUnknown;
    for (std::string line; std::getline(groups, line);) {
        // "0::/path" (v2) or "N:memory:/path" (v1).
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        std::uint64_t limit = kUnknown, usage = 0;
        if (controllers.empty()) {
            limit = NumberIn("/sys/fs/cgroup" + path + "/memory.max");
            usage = NumberIn("/sys/fs/cgroup" + path + "/memory.current");
        } else if (controllers == "memory") {
            limit = NumberIn("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
            usage = NumberIn("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
        }
        if (limit == kUnknown) continue;
        room = std::min(room, usage < limit ? limit - usage : 0);
    }
    return room;
}

std::uint64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        std::uint64_t kib = 0;
        if (!(meminfo >> kib)) break;
        if (key == "MemAvailable:") return kib * 1024;
    }
    return kUnknown;
}
#endif
}  // namespace

std::uint64_t RecoveryMemoryBudget() {
    std::uint64_t available = kUnknown;
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) available = status.ullAvailPhys;
#else
    available = std::min(AvailableMemory(), CgroupRoom());
#endif
    return available == kUnknown ? 256ull << 20 : available / 2;
}
