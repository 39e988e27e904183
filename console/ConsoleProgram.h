#pragma once
// Sundrix_Console's run: arguments in, result code (the exit status) out.
#include <string>
#include <vector>

// args[0] is the program's name as invoked, then the options
// (ConsoleArguments.h) and the positional arguments
// "filename [divide size(MB) [output folder] ]". Prints to std::wcout.
// Never throws.
int RunConsole(const std::vector<std::wstring>& args);
