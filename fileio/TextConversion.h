#pragma once
// Conversions between wide text, UTF-8 and the platform's narrow text.
#include <string>

// The UTF-8 form of wide text, without byte-order mark; embedded zeros are
// kept. Never throws; a conversion the platform refuses yields "".
std::string WideToUtf8(const std::wstring& text);

// WideToUtf8 that tells a refusal: false (bytes empty) when text holds what
// UTF-8 can not, on Windows an unpaired surrogate (refused with
// WC_ERR_INVALID_CHARS; WideToUtf8 would put U+FFFD in its place). On POSIX
// always true: the bytes of a name that are not UTF-8 come back as they were.
// Never throws but std::bad_alloc.
bool WideToUtf8Exactly(const std::wstring& text, std::string& bytes);

// Narrow text in the system's narrow encoding (the ANSI code page on
// Windows, the locale's encoding on POSIX) as wide text, up to its first
// zero byte. Throws std::system_error when the platform refuses.
std::wstring AnsiToWide(const std::string& text);

// The message of a std::filesystem error (what()) as wide text. The standard
// library puts the paths into it as UTF-8 on Windows, so there text that is
// valid UTF-8 is read as UTF-8; anything else, and every message on POSIX,
// is read as AnsiToWide does. Throws like AnsiToWide.
std::wstring FileSystemMessageToWide(const std::string& message);

// Wide text from UTF-8 bytes, a byte-order mark included. Returns false when
// the platform's wide text cannot hold them: on Windows, bytes that are not
// UTF-8; on POSIX never, as a byte that does not decode is kept as the lone
// surrogate U+DC80..U+DCFF the way file names are. Depends on nothing but
// the bytes; never throws but std::bad_alloc.
bool Utf8ToWide(const std::string& bytes, std::wstring& text);
