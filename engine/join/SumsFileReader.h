#pragma once
// Reading a sums file back, for the joiner. The file may come from anyone
// (it travels with the pieces), so only what the divider writes is
// accepted, in the forms sha256sum reads too (DigestLine): one line per
// piece, 64 hex digits (either case), a blank, then a blank or "*"
// (sha256sum's binary mark), then the piece's name, escaped after a leading
// "\" as sha256sum escapes it. Lines may end in LF or CR LF, the last one
// may lack its line end, and a UTF-8 byte-order mark is passed over.
//
// The pieces must be those of one divide, in order: line k names
// "<destination>_k", the destination being line 1's name without its "_1".
// Every name, the destination's too, follows the join script's rules
// (PlainFileNameFault).
//
// The reader is a pure function of the bytes: it opens nothing. It takes
// them in parts and holds one line at a time, so a sums file of any number
// of pieces is read; it keeps 32 bytes per piece, the names being derived
// from the destination.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/LineSplitter.h"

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

// Reads a sums file as it arrives, in parts of any size.
class SumsFileReader {
public:
    SumsFileReader();
    // Takes the next count bytes. Never throws but bad_alloc.
    void Add(const char* data, std::size_t count);
    // True once the file is refused: the rest need not be read.
    bool Refused() const { return !reading_.refusal.empty(); }
    // After the last bytes: the reading. Call once. Never throws but bad_alloc.
    SumsFileReading Finish();

private:
    void TakeLine(std::string line);  // one line, without its LF
    void Refuse(std::wstring why);

    LineSplitter lines_;
    std::size_t lineNumber_ = 0;  // lines taken so far
    SumsFileReading reading_;
};

// Reads the bytes of a whole sums file. Never throws but std::bad_alloc.
SumsFileReading ReadSumsFile(const std::string& bytes);
