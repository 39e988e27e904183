#pragma once
// Telling a link from what it points to: a file that travels with others (a
// join script's pieces) may be a link to anything, anywhere.
#include <string>

// True when path itself is a link, not followed: a symbolic link (dangling
// or not); on Windows any reparse point (symbolic link, junction, mount
// point). False when nothing is there or it cannot be told. Never throws
// but bad_alloc.
bool IsLink(const std::wstring& path);
