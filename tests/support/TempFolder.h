#pragma once
// Test helpers: a fresh folder removed with everything in it at the end,
// files of a given size in it, and a capture of the wide standard output.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "fileio/NativePath.h"

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("sundrix-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
        wide_ = FromNativePath(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path, wide and native.
    const std::wstring& Wide() const { return wide_; }
    const std::filesystem::path& Native() const { return path_; }

    // Wide path of a name inside the folder, with the platform's separator.
    std::wstring operator/(const std::wstring& name) const { return FromNativePath(path_ / ToNativePath(name)); }

    // Creates the file `name` holding `size` bytes of a repeating pattern
    // (sparse, all zeros, when `sparse`). Returns its wide path.
    std::wstring MakeFile(const std::wstring& name, std::uint64_t size, bool sparse = false) const {
        const std::filesystem::path file = path_ / ToNativePath(name);
        {
            std::ofstream out(file, std::ios::binary);
            if (!sparse) {
                std::string block(64 * 1024, '\0');
                for (std::uint64_t written = 0; written < size; written += block.size()) {
                    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((written + i) * 7 % 251);
                    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
                }
            }
        }
        if (sparse) std::filesystem::resize_file(file, size);
        return FromNativePath(file);
    }

private:
    std::filesystem::path path_;
    std::wstring wide_;
};

// Collects what is written to std::wcout while it lives.
class CapturedWideOutput {
public:
    CapturedWideOutput() : previous_(std::wcout.rdbuf(text_.rdbuf())) {}
    ~CapturedWideOutput() { std::wcout.rdbuf(previous_); }
    std::wstring Text() const { return text_.str(); }

private:
    std::wostringstream text_;
    std::wstreambuf* previous_;
};
