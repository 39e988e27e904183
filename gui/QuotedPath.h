#pragma once
// The double quotes that come with a path from outside the dialog: around
// the command line's path, and around a path pasted from Explorer's "Copy as
// path". No Windows file name can hold a double quote, so they are never
// part of the name. Window-free, so it is tested on every platform.
#include <string>

// text without every double quote at its start and at its end; inner ones
// stay ("\"a\" \"b\"" gives "a\" \"b").
std::wstring WithoutEnclosingQuotes(const std::wstring& text);

// text without the one pair of double quotes around the whole of it; any
// other text, a lone quote included, is returned unchanged.
std::wstring WithoutQuotePair(const std::wstring& text);
