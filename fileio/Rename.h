#pragma once
// Publishing a finished file under its name without ever replacing another.
#include <string>

// Gives the file at from the name to (both in one folder), refusing to
// replace anything already at to. Throws FileError: 2 "Output File exist."
// when something exists at to (nothing changes then), 4 "Permission
// denied.", 8 "File rename error." for any other failure, and 8 with
// DescriptorText::RenameUnsafe where the file system offers no way to
// rename without the risk of replacing (the file stays at from). The new
// name is on the disk once FlushFolder (fileio/Flush.h) of its folder returns.
void RenameWithoutReplacing(const std::wstring& from, const std::wstring& to);
