#pragma once
// What the descriptor-based file implementations (win32/, posix/) share: the
// codes and texts of their inner error type, its translation into the
// FileError that callers see, the refusal of unnamed files, and the largest
// count that one read or write can report.
#include <cstdint>

#include "base/Errors.h"

// Codes of the inner error type (Win32FileIO_Func::Win32FileError and its
// POSIX counterpart), which never leaves the file access layer.
namespace DescriptorError {
constexpr std::int32_t NoAccess = 1;
constexpr std::int32_t AlreadyExists = 2;
constexpr std::int32_t NotFound = 3;
constexpr std::int32_t NullName = 4;
constexpr std::int32_t EmptyName = 5;
constexpr std::int32_t Failed = 6;
constexpr std::int32_t NotRegular = 7;
}  // namespace DescriptorError

// The texts of both error types; callers and tests match them exactly.
namespace DescriptorText {
constexpr char PermissionDenied[] = "Permission denied.";
constexpr char InUse[] = "File in use by another program.";  // Windows: held open without sharing
constexpr char OutputExists[] = "Output File exist.";
constexpr char InputNotFound[] = "Input File Not found.";
constexpr char OpenFailed[] = "File open error.";
constexpr char NullNameToOpen[] = "Fileneme was a null pointer.";
constexpr char NullName[] = "Fileneme is a null pointer.";
constexpr char EmptyName[] = "Fileneme is empty.";
constexpr char ReadFailed[] = "File read error.";
constexpr char WriteFailed[] = "File write error.";
constexpr char EofFailed[] = "File _eof() error.";
constexpr char NotRegularFile[] = "Not a regular file.";
constexpr char RenameFailed[] = "File rename error.";
constexpr char RenameUnsafe[] = "This file system can not rename a file without the risk of replacing another.";
}  // namespace DescriptorText

// Translates an inner error code into a FileError code; total (unknown
// codes give 8).
std::int32_t ToFileErrorCode(std::int32_t descriptorErrorCode);

// Runs open(); an InnerError it throws becomes a FileError with the same
// message and the translated code.
template <class InnerError, class Open>
void OpenAsFileIO(Open open) {
    try {
        open();
    } catch (const InnerError& error) {
        throw FileError(error.what(), ToFileErrorCode(error.code));
    }
}

// Runs a Read, Write or Eof and returns its result; an InnerError it throws
// becomes a FileError with the same message and code 8 (not translated).
template <class InnerError, class Operation>
auto OperateAsFileIO(Operation operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const InnerError& error) {
        throw FileError(error.what(), 8);
    }
}

// Throws FileError 6 for a null name and 7 for an empty one; any other name,
// however long, passes.
void RefuseUnnamedFile(const wchar_t* name);

// The count a single read or write may ask for: the results are signed
// 32-bit, so a larger request is cut to INT32_MAX bytes.
std::uint32_t ClampedCount(std::uint32_t count);
