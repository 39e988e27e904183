// A stand-in for the program that starts Sundrix_Join.exe, for its tests
// under Wine: built as explorer.exe, it plays Explorer opening a dropped
// script; copied under another name, it plays Task Scheduler or a service
// wrapper. The joiner decides from its parent's name whether to wait for a
// key, so nothing else differs between the two.
//
//   explorer.exe [--input-nul] PROGRAM [ARGUMENT...]
//
// The program gets a console of its own, as Explorer gives it: this
// launcher makes a new console, starts the program on it (suspended), leaves
// the console and only then lets the program run, so that the program is
// alone in it. The launcher keeps handles to the console's screen and input:
// it reads the screen without being attached, which would count as a
// second process in the console. With --input-nul the program's standard
// input is NUL instead of the console.
//
// It watches until the program ends or shows "Press any key", which it
// then answers with one key. It prints one line and exits with:
//   0 "ended by itself with status N"
//   1 "waited for a key, then ended with status N" (or it asked for one)
//   2 a failure of its own, or no end within a generous deadline (said why).
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "base/WindowsSupport.h"

namespace {
constexpr DWORD kDeadlineMs = 120000;  // far more than any run here takes
constexpr DWORD kPollMs = 50;
const wchar_t kPrompt[] = L"Press any key";

int Report(HANDLE out, int exitCode, const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return exitCode;
}

// The command line that gives PROGRAM exactly these arguments (none here
// holds a double quote).
std::wstring CommandLine(wchar_t** first, wchar_t** last) {
    std::wstring line;
    for (wchar_t** argument = first; argument != last; ++argument) {
        if (!line.empty()) line += L' ';
        line += L'"' + std::wstring(*argument) + L'"';
    }
    return line;
}

// Everything on the console's screen, row after row.
std::wstring ScreenText(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return std::wstring();
    std::wstring text(static_cast<std::size_t>(info.dwSize.X) * static_cast<std::size_t>(info.dwSize.Y), L' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterW(screen, text.data(), static_cast<DWORD>(text.size()), COORD{0, 0}, &read)) {
        return std::wstring();
    }
    text.resize(read);
    return text;
}

// Types one key (x) into the console's input.
bool PressKey(HANDLE input) {
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        records[i].Event.KeyEvent.bKeyDown = i == 0;
        records[i].Event.KeyEvent.wRepeatCount = 1;
        records[i].Event.KeyEvent.wVirtualKeyCode = 'X';
        records[i].Event.KeyEvent.uChar.UnicodeChar = L'x';
    }
    DWORD written = 0;
    return WriteConsoleInputW(input, records, 2, &written) && written == 2;
}

DWORD ExitStatus(HANDLE process) {
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    return status;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);  // ours, kept when we leave our console
    int first = 1;
    const bool inputNul = argc > 1 && std::wcscmp(argv[1], L"--input-nul") == 0;
    if (inputNul) ++first;
    if (first >= argc) return Report(report, 2, "usage: explorer.exe [--input-nul] PROGRAM [ARGUMENT...]");

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    FreeConsole();
    if (!AllocConsole()) return Report(report, 2, "no new console: " + std::to_string(GetLastError()));
    const DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    const HANDLE screen = CreateFileW(L"CONOUT$", access, shared, &inheritable, OPEN_EXISTING, 0, nullptr);
    const HANDLE keyboard = CreateFileW(L"CONIN$", access, shared, &inheritable, OPEN_EXISTING, 0, nullptr);
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, shared, &inheritable, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE || keyboard == INVALID_HANDLE_VALUE || nul == INVALID_HANDLE_VALUE) {
        return Report(report, 2, "the new console can not be opened");
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputNul ? nul : keyboard;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = CommandLine(argv + first, argv + argc);
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
        return Report(report, 2, "the program can not be started: " + std::to_string(GetLastError()));
    }
    FreeConsole();  // the program is alone in the console from its first instruction on
    ResumeThread(process.hThread);

    for (DWORD waited = 0; waited < kDeadlineMs; waited += kPollMs) {
        if (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_OBJECT_0) {
            const std::string status = std::to_string(ExitStatus(process.hProcess));
            if (ScreenText(screen).find(kPrompt) != std::wstring::npos) {
                return Report(report, 1, "asked for a key, then ended by itself with status " + status);
            }
            return Report(report, 0, "ended by itself with status " + status);
        }
        if (ScreenText(screen).find(kPrompt) == std::wstring::npos) continue;
        if (!PressKey(keyboard)) return Report(report, 2, "the key can not be typed");
        if (WaitForSingleObject(process.hProcess, kDeadlineMs) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 99);
            return Report(report, 2, "still running after the key");
        }
        return Report(report, 1, "waited for a key, then ended with status " +
                                     std::to_string(ExitStatus(process.hProcess)));
    }
    TerminateProcess(process.hProcess, 99);
    return Report(report, 2, "neither ended nor asked for a key within the deadline");
}
