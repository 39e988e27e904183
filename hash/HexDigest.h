#pragma once
// The text form of a digest, shared by every hash implementation.
#include <cstdint>
#include <vector>

// Writes each digest byte as two lower-case hex digits, high digit first,
// then a terminating zero, into buffer. Returns false, touching nothing,
// when size is not larger than twice the digest's length; an empty digest
// writes nothing and returns true.
bool WriteHexDigest(const std::vector<std::uint8_t>& digest, char* buffer, std::uint32_t size);
