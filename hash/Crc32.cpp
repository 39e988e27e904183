#include "hash/Crc32.h"

#include <array>

namespace {
constexpr std::uint32_t kPolynomial = 0xEDB88320;
constexpr int kSlices = 8;

// table[0][b] is the CRC of byte b; table[k][b] that of b followed by k
// zero bytes, so eight bytes are folded in with eight independent lookups
// (slicing-by-8).
using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
    Tables table{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? crc >> 1 ^ kPolynomial : crc >> 1;
        table[0][b] = crc;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (std::uint32_t b = 0; b < 256; ++b) table[k][b] = table[k - 1][b] >> 8 ^ table[0][table[k - 1][b] & 0xFF];
    }
    return table;
}

constexpr Tables kTables = MakeTables();

std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (; count >= 8; count -= 8, bytes += 8) {
        const std::uint32_t low = Load32(bytes) ^ crc;
        const std::uint32_t high = Load32(bytes + 4);
        crc = kTables[7][low & 0xFF] ^ kTables[6][low >> 8 & 0xFF] ^ kTables[5][low >> 16 & 0xFF] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][high >> 8 & 0xFF] ^
              kTables[1][high >> 16 & 0xFF] ^ kTables[0][high >> 24];
    }
    for (; count > 0; --count, ++bytes) crc = crc >> 8 ^ kTables[0][(crc ^ *bytes) & 0xFF];
    return ~crc;
}
