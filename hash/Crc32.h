#pragma once
// CRC-32 as zlib and PAR2 compute it (reflected polynomial 0xEDB88320,
// initial value and final result inverted), in portable C++.
#include <cstddef>
#include <cstdint>

// The CRC of the bytes hashed into crc followed by count bytes of data:
// Crc32(0, d, n) is the CRC of d, and Crc32(Crc32(0, a, n), b, m) that of a
// followed by b.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t count);
// The CRC of the bytes hashed into crc followed by count zero bytes (the
// zero padding of a PAR2 slice).
std::uint32_t Crc32Zeros(std::uint32_t crc, std::uint64_t count);
