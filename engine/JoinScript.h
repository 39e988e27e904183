#pragma once
// The join script: a batch file that switches the console to UTF-8 and
// rebuilds the input from its pieces with "copy /b", run from the folder
// that holds them. Built in memory, one piece name at a time.
//
// A copy line is closed before a piece when it already holds more than 4000
// counted characters, keeping each command well below the interpreter's
// line limit. Counted are UTF-16 code units as written (a piece name counts
// at most 260); the destination at the end of a line and line ends are not
// counted. Only the first line closed names the destination; later lines
// start with it instead.
//
// The interpreter expands "%" even between double quotes, so every "%" of
// a name is written as "%%". A name that IsSafeName refuses must not be
// given at all.
#include <cstdint>
#include <string>

class JoinScript {
public:
    std::wstring text;            // the script so far; lines end in "\n"
    std::wstring target;          // bare name of the rebuilt file, as given
    bool targetWritten;           // the destination is already in text
    bool firstPiece;              // no piece added yet
    std::uint32_t lineLength;     // counted characters of the current copy line

    // Starts the script: "chcp 65001", then the first line's "copy /b".
    explicit JoinScript(const std::wstring& target);

    // Appends the bare piece name, closing the current line first when it
    // is full. Always returns true.
    bool AddPiece(const wchar_t* name);

    // The finished script as UTF-8 without byte-order mark; the first call
    // closes the text, every call returns the same bytes.
    std::string ToUtf8();

    // False for a name that cannot stand between double quotes in a batch
    // file: one holding a double quote or a control character below U+0020
    // (DEL, U+007F, is taken as it is).
    static bool IsSafeName(const std::wstring& name);

private:
    // Appends a blank and the name quoted; returns the name's written length.
    std::size_t AppendQuoted(const std::wstring& name);
};
