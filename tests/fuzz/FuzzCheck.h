#pragma once
// What the fuzz targets share: the input as bytes and as the wide text the
// programs would make of it, and a property check that stops the fuzzer
// with a message (libFuzzer saves the input that broke it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fileio/posix/Utf8.h"

// Stops the run when a property does not hold.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)

inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The bytes as a Linux program's argument or path arrives as wide text:
// UTF-8 with every other byte escaped, so every code point can be reached.
inline std::wstring WideText(const std::uint8_t* data, std::size_t size) { return DecodeUtf8(Bytes(data, size)); }
