#pragma once
// The output of the console programs (Sundrix_Console, Sundrix_Join).
// While a ConsoleOutput lives, std::wcout writes through a buffer of ours to
// the process's standard output, so that no line is ever lost: a character
// the output cannot show is replaced and the output goes on (a plain wide
// stream would go bad and drop the rest). Numbers are grouped as the user's
// locale says where that locale exists. Everything the engine and its layers
// print goes through std::wcout too.
#include <locale>
#include <memory>
#include <streambuf>
#include <string>

class ConsoleOutput {
public:
    ConsoleOutput();
    ~ConsoleOutput();  // flushes, then puts std::wcout back as it was
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

private:
    class Buffer;
    std::unique_ptr<Buffer> buffer_;
    std::wstreambuf* previousBuffer_;
    std::locale previousLocale_;
};

// Platform parts (cli/win32, cli/posix).

// Prepares the process for console output (the C library's locale on POSIX)
// and returns the locale whose digit grouping numbers are printed with: the
// user's where it exists, else the classic one. Never throws.
std::locale PrepareUserLocale();

// Writes wide text to the standard output: a real console shows every
// character; redirected output is encoded in the console's or the system's
// narrow encoding, unconvertible characters replaced. Ignores failures.
void WriteStandardOutput(const std::wstring& text);
