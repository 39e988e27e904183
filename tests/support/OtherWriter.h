#pragma once
// Another process's writes to a file we have open for reading: the changes
// the input-change check must see (Linux), or that the share mode keeps out
// (Windows).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

// Windows keeps other writers out of a file for as long as we have it open
// (the file layer opens with share modes); Linux has nothing of the kind.
#ifdef _WIN32
constexpr bool kWritersKeptOut = true;
#else
constexpr bool kWritersKeptOut = false;
#endif

struct WriterChange {
    const char* name;
    // Makes the change; false when the system refused it.
    bool (*make)(const std::filesystem::path& file);
};

inline const WriterChange kWriterChanges[] = {
    {"appended", [](const std::filesystem::path& file) {
         return static_cast<bool>(std::ofstream(file, std::ios::binary | std::ios::app) << "more");
     }},
    {"first byte rewritten in place",
     [](const std::filesystem::path& file) {
         std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         return out.is_open() && static_cast<bool>(out.put('X').flush());
     }},
    {"cut short by one byte",
     [](const std::filesystem::path& file) {
         std::error_code error;
         const auto size = std::filesystem::file_size(file, error);
         if (!error) std::filesystem::resize_file(file, size - 1, error);
         return !error;
     }},
};

// Moves the file's modification time an hour back, so that a change made
// within the clock tick of its creation still shows in its stamps.
inline void AgeFile(const std::filesystem::path& file) {
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
}
