#include "hash/HexDigest.h"

#include <cstdio>

bool WriteHexDigest(const std::vector<std::uint8_t>& digest, char* buffer, std::uint32_t size) {
    if (2 * static_cast<std::uint64_t>(digest.size()) >= size) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Room for the pair and a zero: the last pair leaves the terminator.
        std::snprintf(buffer + 2 * i, 3, "%02hhx", static_cast<unsigned char>(digest[i]));
    }
    return true;
}
