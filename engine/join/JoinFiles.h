#pragma once
// What the stages of a join share: the refusal that ends a run before
// anything is written, the opening of the files a plan names (never through
// a link), and reading a file in parts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Errors.h"
#include "fileio/DescriptorIO.h"
#include "fileio/FileIO_IF.h"

// A check that ends the run: its message and result code.
struct JoinRefusal {
    std::wstring message;
    int result;
};

// Writes one line of the run's report on std::wcout.
void WriteJoinLine(const std::wstring& text);

// True when something has the name path, a link too, even one that leads nowhere.
bool NameTaken(const std::wstring& path);

// Why the file that what names ("The piece") at path can not be opened with
// OpenRegular, which failed with error: missing or a folder (InputNotFound),
// a link or anything else but a file (UnreadableScript), unreadable
// (GeneralError, with the reason).
JoinRefusal RefusalToOpen(const std::wstring& what, const std::wstring& path, const FileError& error);

// OpenRegular of path, or a RefusalToOpen thrown.
std::unique_ptr<FileIO_IF> OpenRegularOrRefuse(FileIO_Factory& files, const std::wstring& what, const std::wstring& path);

// A failure to write (error, from the file layer) what, in folder, said
// with its name and, when the file system there has no room left, that
// cause; other failures are thrown on as they are. Call it in a catch.
[[noreturn]] void RethrowNamingWriteFailure(const std::wstring& what, const std::wstring& folder, const FileError& error);

// Calls take(data, count) with each part of the file, in order, until it
// returns false or the file ends. Throws FileError.
template <typename Take>
void ReadParts(FileIO_IF& file, Take take) {
    constexpr std::uint32_t kReadSize = 65536;
    std::unique_ptr<char[]> buffer(new char[kReadSize]);
    while (!file.Eof()) {
        const std::int32_t count = file.Read(buffer.get(), kReadSize);
        if (count <= 0) throw FileError(DescriptorText::ReadFailed, 8);  // nothing before the end
        if (!take(buffer.get(), static_cast<std::size_t>(count))) return;
    }
}
