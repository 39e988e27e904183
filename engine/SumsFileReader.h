#pragma once
// Reading a sums file back, for the joiner. The file may come from anyone
// (it travels with the pieces), so only what the divider writes is
// accepted, in the forms sha256sum reads too: one line per piece, 64 hex
// digits (either case), a blank, then a blank or "*" (sha256sum's binary
// mark), then the piece's name. Lines may end in LF or CR LF, the last one
// may lack its line end, and a UTF-8 byte-order mark is passed over. A line
// that starts with "\" holds its name escaped as sha256sum writes it ("\\"
// for "\", "\n" for a line end).
//
// The pieces must be those of one divide, in order: line k names
// "<destination>_k", the destination being line 1's name without its "_1".
// Every name, the destination's too, follows the join script's rules
// (PlainFileNameFault).
//
// The reader is a pure function of the bytes: it opens nothing. Its memory
// is bounded: it refuses a file larger than kLargestSumsFile and keeps 32
// bytes per piece, the names being derived from the destination.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Far more than the sums file of any real divide (about 450,000 pieces).
constexpr std::size_t kLargestSumsFile = 32 * 1048576;

struct SumsFileContent {
    std::wstring destination;                          // bare name of the rebuilt file
    std::vector<std::array<std::uint8_t, 32>> digests;  // the SHA-256 of piece k + 1 at k

    // The bare name of piece index + 1: the destination, "_" and the number.
    std::wstring PieceName(std::size_t index) const;
    // The digest at index as 64 lower-case hex digits.
    std::string DigestText(std::size_t index) const;
};

struct SumsFileReading {
    bool accepted = false;
    SumsFileContent content;  // when accepted
    std::wstring refusal;     // when not: one sentence naming the line at fault
};

// Reads the bytes of a sums file. Never throws but std::bad_alloc.
SumsFileReading ReadSumsFile(const std::string& bytes);
