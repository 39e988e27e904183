#pragma once
// Telling a link from what it points to: a file that travels with others (a
// join script's pieces) may be a link to anything, anywhere.
#include <string>

// True when path itself is a link, not followed: a symbolic link (dangling
// or not); on Windows any reparse point (symbolic link, junction, mount
// point). False when nothing is there or it cannot be told. Never throws
// but bad_alloc.
bool IsLink(const std::wstring& path);

// True when anything has the name path, not followed: a file, a folder, a
// link (one that leads nowhere too; on Windows any reparse point), so that
// creating a file there would fail. The standard library's symlink_status
// can not tell: MinGW's follows links. Throws std::filesystem's
// filesystem_error when the name can not be looked up for another reason
// than its absence.
bool PathTaken(const std::wstring& path);
