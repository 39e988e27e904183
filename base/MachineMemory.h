#pragma once
// How much memory this process may use, for the budgets of work whose memory
// grows with its input (recovery data, a repair's matrix). Linux: the
// physical memory (or what is available now), lowered to the limit (or what
// is left) of the process's memory control group, v2 (memory.max) or v1
// (memory.limit_in_bytes), so a container's limit is seen; Windows: the
// physical memory and what is available of it. Never throws; 0 when unknown.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#ifdef _WIN32
#include "base/WindowsSupport.h"
#else
#include <unistd.h>
#endif

namespace MachineMemory {
namespace detail {
constexpr std::uint64_t kNone = UINT64_MAX;

#ifndef _WIN32
// The first number in the file at path; kNone for "max" or no file.
inline std::uint64_t NumberIn(const std::string& path) {
    std::ifstream in(path);
    std::uint64_t value = 0;
    return in >> value ? value : kNone;
}

// The lowest limit of the process's memory control groups, or (left) the
// least any of them has left; kNone without one.
inline std::uint64_t Cgroup(bool left) {
    std::ifstream groups("/proc/self/cgroup");
    std::uint64_t least = kNone;
    for (std::string line; std::getline(groups, line);) {
        // "0::/path" (v2) or "N:memory:/path" (v1).
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        std::uint64_t limit = kNone, usage = 0;
        if (controllers.empty()) {
            limit = NumberIn("/sys/fs/cgroup" + path + "/memory.max");
            if (left) usage = NumberIn("/sys/fs/cgroup" + path + "/memory.current");
        } else if (controllers == "memory") {
            limit = NumberIn("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
            if (left) usage = NumberIn("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
        }
        if (limit == kNone || usage == kNone) continue;
        least = std::min(least, usage < limit ? limit - usage : 0);
    }
    return least;
}

// The line "MemAvailable:   N kB".
inline std::uint64_t MemAvailable() {
    std::ifstream meminfo("/proc/meminfo");
    const std::string key = "MemAvailable:";
    for (std::string line; std::getline(meminfo, line);) {
        if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    }
    return kNone;
}
#endif

inline std::uint64_t Known(std::uint64_t bytes) { return bytes == kNone ? 0 : bytes; }

#ifdef _WIN32
// The physical memory (total) or what is available of it; 0 when unknown.
inline std::uint64_t Physical(bool available) {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return available ? status.ullAvailPhys : status.ullTotalPhys;
}
#endif
}  // namespace detail

// The physical memory, or the control group's limit where it is lower.
inline std::uint64_t Total() {
#ifdef _WIN32
    return detail::Physical(false);
#else
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    const std::uint64_t physical =
        pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
                                  : detail::kNone;
    return detail::Known(std::min(physical, detail::Cgroup(false)));
#endif
}

// The memory available now, or what the control group has left where that
// is less.
inline std::uint64_t Available() {
#ifdef _WIN32
    return detail::Physical(true);
#else
    return detail::Known(std::min(detail::MemAvailable(), detail::Cgroup(true)));
#endif
}
}  // namespace MachineMemory
