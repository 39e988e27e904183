#pragma once
// POSIX: the second way RenameWithoutReplacing has, exposed for its tests.
#include <string>

// RenameWithoutReplacing by link() then unlink(): link refuses an existing
// name just as renameat2's RENAME_NOREPLACE does, and works on file systems
// that lack that flag (NFS among them). Same contract; RenameUnsafe where
// the file system has no hard links either (FAT, some FUSE file systems).
void RenameByLinking(const std::wstring& from, const std::wstring& to);
