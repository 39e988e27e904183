#pragma once
// One line of a digest list as md5sum and sha256sum (coreutils 9) write and
// read it: the digest in hex, two blanks (or a blank and "*", the binary
// mark), the name. A name holding "\", a line end or a carriage return is
// written escaped ("\\", "\n", "\r") after a "\" that starts the line. The
// checksum file, the sums file and their readers all go through here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The lower-case hex text of count bytes.
std::string HexText(const std::uint8_t* bytes, std::size_t count);

// Reads 2 * count hex digits (either case) of text from at into bytes; false
// when text holds fewer or a character that is none (bytes then unspecified).
// By hand, so that no locale has a say.
bool ReadHex(const std::string& text, std::size_t at, std::size_t count, std::uint8_t* bytes);

// The line (with its LF) for hexDigest and the name, written as UTF-8 (on
// POSIX, the file name's own bytes).
std::string FormatDigestLine(const std::string& hexDigest, const std::wstring& name);

struct DigestLineReading {
    bool accepted = false;
    std::vector<std::uint8_t> digest;  // when accepted
    std::string name;                  // when accepted: the name's bytes, unescaped
    std::size_t faultColumn = 0;       // when not: the byte (from 1) where the line stops being one
};

// Reads one line, without its line end, holding a digest of digestLength
// bytes. Never throws but bad_alloc.
DigestLineReading ReadDigestLine(const std::string& line, std::size_t digestLength);
