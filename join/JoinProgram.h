#pragma once
// Sundrix_Join's run: arguments in, result code (the exit status) out.
#include <string>
#include <vector>

// args[0] is the program's name as invoked, then "[--verify] script
// [output folder]", or "--help". Prints to std::wcout. Never throws.
int RunJoin(const std::vector<std::wstring>& args);
