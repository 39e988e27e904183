#pragma once
// UTF-8 with "surrogate escapes": a byte that does not decode becomes the
// lone surrogate U+DC00 + byte, and is encoded back as that byte. Every byte
// string survives Decode then Encode unchanged.
#include <string>

std::string EncodeUtf8(const std::wstring& text);
std::wstring DecodeUtf8(const std::string& bytes);

// True when the process's narrow text is UTF-8: its locale's encoding is
// UTF-8, or no locale is set (the C locale), where the system's messages and
// file names are taken as UTF-8 too.
bool NarrowTextIsUtf8();
