#pragma once
// The exception types of the engine and its layers. Each is a plain
// runtime_error carrying one integer; none derives from another, so a
// handler for one never catches another.
#include <cstdint>
#include <stdexcept>
#include <string>

// A refused or failed divide request; code is a ResultCode.
struct SundrixError : std::runtime_error {
    std::int32_t code;
    SundrixError(const std::string& message, std::int32_t code) : std::runtime_error(message), code(code) {}
};

// The only exception that leaves the file access layer. Codes: 2 exists,
// 3 not found, 4 access denied, 6 null name, 7 empty name, 8 other failure,
// 9 not a regular file (a link, folder, FIFO or device where one must be).
struct FileError : std::runtime_error {
    std::int32_t code;
    FileError(const std::string& message, std::int32_t code) : std::runtime_error(message), code(code) {}
};

// Used inside the hash layer only; its operations report failure by result.
struct HashError : std::runtime_error {
    std::int32_t code;
    explicit HashError(const std::string& message) : std::runtime_error(message), code(1) {}
};
