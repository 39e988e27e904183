#pragma once
// Rules for bare file names that come from outside (a join script, a sums
// file, the name of an input that our own outputs are named after), and the
// one way a message shows such a name. Pure functions: nothing is opened.
#include <string>

// Why name is not a bare file name that a join may read or create on this
// platform (a few words, no full stop), or "" when it is one: on Windows
// WindowsFileNameFault, elsewhere PosixFileNameFault. So each platform's
// joiner takes every name its divider can be given. Never throws but bad_alloc.
std::wstring PlainFileNameFault(const std::wstring& name);

// Why a POSIX system would not take name as a bare file name in a folder (a
// few words, no full stop), or "" when it would: empty, "." or "..", a "/",
// or a control character (below U+0020, which the join script cannot
// carry). Never throws but bad_alloc.
std::wstring PosixFileNameFault(const std::wstring& name);

// Why Windows would not take name as a bare file name in a folder (a few
// words, no full stop), or "" when it would: empty, dots and blanks only,
// "\", "/" or ":", a control character (below U+0020), or a device name
// (CON, PRN, AUX, NUL, COM1..9, LPT1..9, CONIN$, CONOUT$, with or without
// an extension). Never throws but bad_alloc.
std::wstring WindowsFileNameFault(const std::wstring& name);

// True when Windows opens name as a device, whatever the folder.
bool IsWindowsDeviceName(const std::wstring& name);

// The name as Windows compares names, near enough: trailing dots and blanks
// dropped, ASCII letters in lower case. Two names with the same key name one
// file on Windows.
std::wstring WindowsNameKey(std::wstring name);

// text (a path, or a message that holds paths) as a message shows it: each
// control character (DEL and U+0080..U+009F too), and on POSIX each byte of
// a name that is not UTF-8, written as \xNN, so that nothing in it can steer
// a terminal; anything else unchanged. Never throws but bad_alloc.
std::wstring EscapedForMessage(const std::wstring& text);

// name as a message shows it: EscapedForMessage between double quotes.
std::wstring QuotedForMessage(const std::wstring& name);

// The name under which a join writes name until the data is whole:
// "." + name + ".sundrix-part", or, where that would pass the 255 units a
// file name may have (UTF-16 units on Windows, and bytes of UTF-8 wherever a
// POSIX system stores the name), name cut short with a digest of the whole
// name in place of the rest, so that the same name always gives the same
// temporary name. Never throws but bad_alloc.
std::wstring TemporaryNameFor(const std::wstring& name);

// Why Windows would not take name for a reason WindowsFileNameFault does not
// look at (a few words, no full stop): a character it refuses in every name,
// * ? < > | or a double quote; "" when there is none. Never throws but
// bad_alloc.
std::wstring WindowsReservedCharacterFault(const std::wstring& name);

// Why a join script or sums file that names name would not name it on
// Windows for the way its bytes are written (a few words, no full stop): on
// POSIX, a name whose bytes are not UTF-8 (carried as U+DC80..U+DCFF), which
// Windows would read as other characters; "" otherwise. Never throws but
// bad_alloc.
std::wstring NotUtf8Fault(const std::wstring& name);
