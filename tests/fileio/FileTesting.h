#pragma once
// Helpers of the file access tests: open through the platform's factory,
// read or put a whole file, and expect a FileError of a given code and text.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/Errors.h"
#include "fileio/NativePath.h"
#include "fileio/PlatformFileIO.h"
#include "tests/support/TestFiles.h"

// A file object of name in mode, from the platform's factory.
inline std::unique_ptr<FileIO_IF> OpenFile(std::int32_t mode, const std::wstring& name) {
    PlatformFileIO_Factory factory;
    return std::unique_ptr<FileIO_IF>(factory.Create(mode, name.c_str()));
}

// Makes the file at path hold exactly bytes.
inline void PutFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream(ToNativePath(path), std::ios::binary) << bytes;
}

// Runs action, which must throw FileError with this code and message.
template <class Action>
void ExpectFileError(Action action, std::int32_t code, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no FileError; expected code " << code << " \"" << message << "\"";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(std::string(error.what()), message);
    }
}
