#pragma once
// The frame both console programs run in: their output set up, their run,
// and, for the program that wants it, the usage text after every failure.
#include <functional>
#include <string>
#include <vector>

// Writes text and an end of line on std::wcout, flushed.
void Line(const std::wstring& text);

// While std::wcout writes through a ConsoleOutput, calls run with the
// program's name as invoked (args[0], "" when there is none). When run
// returns anything but Success, or throws (the output itself failed), prints
// the usage text with printUsage; an empty printUsage prints nothing then
// (such a program prints its usage itself, for usage errors only). Returns
// run's result, GeneralError after a throw. Never throws.
int RunConsoleProgram(const std::vector<std::wstring>& args, const std::function<int(const std::wstring& programName)>& run,
                      const std::function<void(const std::wstring& programName)>& printUsage);
