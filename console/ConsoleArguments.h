#pragma once
// The console's options, which come before the file name: --recovery=N (or
// --recovery N), and -- to end them.
#include <cstdint>
#include <string>
#include <vector>

struct ConsoleArguments {
    std::uint32_t recoveryCount = 0;       // 0: no --recovery
    std::vector<std::wstring> positional;  // filename, divide size, output folder, ...
    std::wstring fault;                    // what makes the command line unusable, or ""
};

// Reads args (args[0] is the program's name). Options are read up to the
// first argument that is not one (a lone "-" is a file name), or up to "--";
// everything after that is positional. N is decimal digits only (leading
// zeros allowed) from 1 to FileDivider::kMostRecoveryFiles; anything else,
// and an unknown option, sets fault. Never throws but for lack of memory.
ConsoleArguments ReadConsoleArguments(const std::vector<std::wstring>& args);
