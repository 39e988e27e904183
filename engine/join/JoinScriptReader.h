#pragma once
// Reading a join script back, for the joiner. The script may come from
// anyone (it travels with the pieces), so only what JoinScript writes is
// accepted: the line "chcp 65001", a first copy line naming the pieces and
// then the destination, and continuation lines that start with the
// destination and add pieces. Lines may end in CR LF or LF; a UTF-8
// byte-order mark is passed over. Each name is quoted; "%%" in a name reads
// as "%", and a lone "%" as itself (scripts of tools that do not double it).
//
// The pieces must be exactly the ones the divider names: "<destination>_1",
// "<destination>_2", ... in that order, so a script cannot name one piece
// twice or a file that is no piece of it. Every name must also be a bare
// file name that a join may touch on this platform (PlainFileNameFault): on
// Windows no "\", "/" or ":", no device name and not dots and blanks only;
// elsewhere no "/", "." or ".."; on both no control character below U+0020
// (DEL, U+007F, is taken, as the divider writes it). A double quote cannot
// stand in a quoted name, so no name holds one.
//
// As the pieces follow from the destination, a reading holds their number,
// not their names, and the reader holds one line at a time: a script of any
// size is read in little memory. A line longer than any the divider writes
// is refused.
//
// The reader is a pure function of the script's bytes: it opens nothing.
#include <cstddef>
#include <string>

#include "engine/FileNameRules.h"
#include "engine/LineSplitter.h"
#include "engine/PieceNames.h"

struct JoinScriptContent {
    std::wstring destination;    // bare name of the rebuilt file
    std::size_t pieceCount = 0;  // its pieces: PieceName(destination, 1 .. pieceCount)
};

struct JoinScriptReading {
    bool accepted = false;
    JoinScriptContent content;  // when accepted
    std::wstring refusal;       // when not: one sentence naming the line or the name at fault
};

// Reads a join script as it arrives, in parts of any size.
class JoinScriptReader {
public:
    JoinScriptReader();
    // Takes the next count bytes of the script. Never throws but bad_alloc.
    void Add(const char* data, std::size_t count);
    // True once the script is refused: the rest need not be read.
    bool Refused() const { return !reading_.refusal.empty(); }
    // After the last bytes: the reading. Call once. Never throws but bad_alloc.
    JoinScriptReading Finish();

private:
    void TakeLine(const std::string& bytes);  // one line, without its LF
    void Refuse(std::wstring why);

    LineSplitter lines_;
    std::size_t lineNumber_ = 0;  // lines taken so far
    JoinScriptReading reading_;
};

// Reads the bytes of a whole join script. Never throws but std::bad_alloc.
JoinScriptReading ReadJoinScript(const std::string& bytes);
