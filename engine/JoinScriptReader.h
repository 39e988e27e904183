#pragma once
// Reading a join script back, for the joiner. The script may come from
// anyone (it travels with the pieces), so only what JoinScript writes is
// accepted: the line "chcp 65001", a first copy line naming the pieces and
// then the destination, and continuation lines that start with the
// destination and add pieces. Lines may end in CR LF or LF; a UTF-8
// byte-order mark is passed over. Each name is quoted; "%%" in a name reads
// as "%", and a lone "%" as itself (scripts of tools that do not double it).
//
// Every name must be a bare file name that stays in the script's folder on
// Windows and POSIX alike (the script is a Windows file): not empty, not made
// of dots and blanks only, no "\", "/" or ":", no control character (below
// U+0020, as the divider refuses them; DEL and the like are allowed), no
// Windows device name (CON, PRN, AUX, NUL, COM1..9, LPT1..9, CONIN$, CONOUT$,
// with or without an extension); and the destination is none of the pieces
// (compared as Windows does, near enough: ASCII case and trailing dots and
// blanks do not count).
//
// The reader is a pure function of the script's bytes: it opens nothing.
#include <string>

#include "engine/FileNameRules.h"
#include <vector>

struct JoinScriptContent {
    std::vector<std::wstring> pieces;  // bare names, in joining order
    std::wstring destination;          // bare name of the rebuilt file
};

struct JoinScriptReading {
    bool accepted = false;
    JoinScriptContent content;  // when accepted
    std::wstring refusal;       // when not: one sentence naming the line or the name at fault
};

// Reads the bytes of a join script. Never throws but std::bad_alloc.
JoinScriptReading ReadJoinScript(const std::string& bytes);
