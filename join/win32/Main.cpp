// Windows entry: the wide command line. Most users drop a join script onto
// Sundrix_Join.exe in Explorer; the console window that opens then belongs
// to this process alone and would close with the result unread, so the
// program waits for a key before it ends. Started from a prompt (whose
// process shares the console) or with its output redirected, it never waits.
#include <conio.h>

#include <string>
#include <vector>

#include "base/WindowsSupport.h"
#include "cli/ConsoleOutput.h"
#include "join/JoinProgram.h"

namespace {
// True when the output is a console window that no other process uses.
bool AloneInOwnConsole() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return false;
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int result = RunJoin(std::vector<std::wstring>(argv, argv + argc));
    if (AloneInOwnConsole()) {
        WriteStandardOutput(L"\nPress any key to close this window.");
        _getwch();
    }
    return result;
}
