#pragma once
// UTF-8 with "surrogate escapes": a byte that does not decode becomes the
// lone surrogate U+DC00 + byte, and is encoded back as that byte. Every byte
// string survives Decode then Encode unchanged.
#include <string>

std::string EncodeUtf8(const std::wstring& text);
std::wstring DecodeUtf8(const std::string& bytes);
