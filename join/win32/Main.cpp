// Windows entry: the wide command line. Most users drop a join script onto
// Sundrix_Join.exe in Explorer; the console window that opens then belongs
// to this process alone and would close with the result unread, so the
// program waits for a key before it ends. It waits only then: started by
// Explorer, alone in its console, with both standard streams on it. A task
// of Task Scheduler or a service wrapper also gets a console of its own, but
// no one would ever press the key; a prompt shares its console; redirected
// streams mean a script reads the result.
#include <conio.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "base/WindowsSupport.h"

#include <tlhelp32.h>  // after windows.h, whose types it uses
#include "cli/ConsoleOutput.h"
#include "join/JoinProgram.h"

namespace {
// True when standard input and output are a console that no other process uses.
bool AloneInOwnConsole() {
    DWORD mode = 0;
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return false;
    DWORD processes[2] = {};
    return GetConsoleProcessList(processes, 2) == 1;
}

// The file name of the program that started this process ("explorer.exe"),
// or "" when it can not be found (it has ended, say).
std::wstring ParentImageName() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::wstring();
    // Two passes over one snapshot: our own entry names the parent's id.
    const auto find = [snapshot](DWORD id, PROCESSENTRY32W& entry) {
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (entry.th32ProcessID == id) return true;
        }
        return false;
    };
    PROCESSENTRY32W entry;
    std::wstring name;
    if (find(GetCurrentProcessId(), entry) && find(entry.th32ParentProcessID, entry)) name = entry.szExeFile;
    CloseHandle(snapshot);
    return name;
}

// True when the Windows shell started this process: a drop or a double click.
bool StartedByTheShell() { return _wcsicmp(ParentImageName().c_str(), L"explorer.exe") == 0; }
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int result = RunJoin(std::vector<std::wstring>(argv, argv + argc));
    if (AloneInOwnConsole() && StartedByTheShell()) {
        WriteStandardOutput(L"\nPress any key to close this window.");
        _getwch();
    }
    return result;
}
