#include "recovery/Galois16.h"

#include <array>
#include <cstring>

namespace {
constexpr std::uint32_t kPolynomial = 0x1100B;
constexpr std::uint32_t kOrder = 65535;  // non-zero elements; 2 generates them all

// log and antilog tables of the generator 2; exp is doubled so that a sum of
// two logs needs no reduction.
struct Tables {
    std::array<std::uint16_t, 65536> log{};
    std::array<std::uint16_t, 2 * kOrder> exp{};
    Tables() {
        std::uint32_t value = 1;
        for (std::uint32_t i = 0; i < kOrder; ++i) {
            exp[i] = exp[i + kOrder] = static_cast<std::uint16_t>(value);
            log[value] = static_cast<std::uint16_t>(i);
            value <<= 1;
            if (value & 0x10000) value ^= kPolynomial;
        }
    }
};

const Tables& FieldTables() {
    static const Tables tables;
    return tables;
}
}  // namespace

namespace Galois16 {
std::uint16_t Multiply(std::uint16_t a, std::uint16_t b) {
    if (a == 0 || b == 0) return 0;
    const Tables& t = FieldTables();
    return t.exp[t.log[a] + t.log[b]];
}

std::uint16_t Divide(std::uint16_t a, std::uint16_t b) {
    if (a == 0) return 0;
    const Tables& t = FieldTables();
    return t.exp[t.log[a] + kOrder - t.log[b]];
}

std::uint16_t Power(std::uint16_t base, std::uint32_t exponent) {
    if (exponent == 0) return 1;
    if (base == 0) return 0;
    const Tables& t = FieldTables();
    return t.exp[static_cast<std::uint32_t>((static_cast<std::uint64_t>(t.log[base]) * exponent) % kOrder)];
}

// The portable version: one multiplication table of the factor, split by
// byte, so each word costs two lookups.
void MultiplyAddRegion(std::uint16_t factor, const unsigned char* source, unsigned char* destination,
                       std::size_t bytes) {
    if (factor == 0) return;
    std::uint16_t low[256];
    std::uint16_t high[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        low[i] = Multiply(factor, static_cast<std::uint16_t>(i));
        high[i] = Multiply(factor, static_cast<std::uint16_t>(i << 8));
    }
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const std::uint16_t product = low[source[i]] ^ high[source[i + 1]];
        destination[i] ^= static_cast<unsigned char>(product);
        destination[i + 1] ^= static_cast<unsigned char>(product >> 8);
    }
}
}  // namespace Galois16
