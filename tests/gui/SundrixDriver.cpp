// The test driver's side of Sundrix's windows. Everything goes through the
// public window messages a second program may send; nothing in Sundrix
// exists for the tests' sake. Two things need more than messages:
//  - A drop: the shell hands a program a DROPFILES block in the program's
//    own memory. The driver writes one into Sundrix's memory and posts
//    WM_DROPFILES with its address; DragQueryFileW reads such a block as
//    fixed global memory. (DragFinish then fails to free it, harmlessly.)
//  - Which icon a message box shows: icon handles mean nothing across
//    processes, so the driver compares the pixels on the screen with the
//    system icons drawn in its own process.
#include "tests/gui/SundrixDriver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <stdexcept>

#include <commctrl.h>  // the progress bar's messages
#include <shlobj.h>    // DROPFILES

namespace {
// Starts Sundrix as a separate process, finds its windows by process, class and control ids, and
// works them with messages. The constructor of SundrixProcess launches the program, on a debugger
// thread unless the start is normal, and returns once the main dialog is visible and has caught up
// with its messages. Clicks and keys are posted, so a modal dialog they open cannot block the
// driver; Settle and the polling in WaitFor bring both sides back into step. Finish, reached from
// the destructor or a failed construction, ends the process, joins the debugger thread and closes
// the handles.
constexpr auto kPatience = std::chrono::seconds(30);
// The same 30 seconds as kPatience, in the unit that SendMessageTimeoutW takes.
constexpr UINT kMessageTimeoutMs = 30000;
constexpr int kBrowseOutputId = 1008;  // the hidden button, used to settle
constexpr int kProgressBarId = 1000;   // the bar of the progress dialog

// Exception texts are narrow strings, so each character outside ASCII becomes a question mark; a
// Japanese file name keeps its length but not its letters.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    // The return value only says whether an answer came in time; the answer itself is in result
    // and may well be 0. A hung Sundrix thus ends in an exception instead of hanging the test.
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kMessageTimeoutMs, &result)) {
        throw std::runtime_error("window does not answer message " + std::to_string(message));
    }
    return static_cast<LRESULT>(result);
}

std::wstring ClassOf(HWND window) {
    // Starts out empty, so a window that has just closed yields an empty class name, which matches
    // none of the classes compared with.
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

// Settles two things of the test run's private Wine prefix, which Windows
// itself would ignore:
//  - Bare Xvfb runs no window manager. Windows that Wine leaves to one get
//    no caption, and each close waits two seconds for the manager to confirm
//    it; Wine's unmanaged windows draw their own caption and close at once.
//  - The prefix was made under one language and stored that language's
//    message-box font; without it, Wine takes the font of each run's
//    language, so Japanese message boxes show Japanese glyphs.
void PrepareWine() {
    // A static initializer runs once per test program, and C++ makes it wait for a concurrent
    // first call. That matters because Launch may run on a debugger thread.
    static const bool done = [] {
        // The size is in bytes and includes the terminator: "N" takes two wide characters.
        RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", L"Managed", REG_SZ, L"N", 2 * sizeof(wchar_t));
        RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", L"MessageFont");
        return true;
    }();
    static_cast<void>(done);
}

// What a search needs and finds, passed through EnumWindows as one pointer, because a callback
// without captures is all that the function accepts.
struct WindowSearch {
    DWORD processId;
    std::function<bool(HWND)> accept;
    HWND found = nullptr;
};

// The first visible top-level window of the process that accept takes.
HWND FindTopLevelWindow(DWORD processId, std::function<bool(HWND)> accept) {
    WindowSearch search{processId, std::move(accept)};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<WindowSearch*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // The order matters: accept is asked only about visible windows of the wanted process.
            // TRUE means go on to the next window.
            if (owner != s.processId || !IsWindowVisible(window) || !s.accept(window)) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The child static control that shows an icon, or null.
HWND FindIconControl(HWND box) {
    HWND found = nullptr;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            // The type of a static control is a number in the low bits of its style, not a flag,
            // so the other bits are masked off before comparing.
            if (ClassOf(child) == L"Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                *reinterpret_cast<HWND*>(data) = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Top-down 32-bit pixels of a memory bitmap of the given size, drawn by draw.
std::vector<DWORD> Pixels(int width, int height, const std::function<void(HDC)>& draw) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height asks for rows from the top down, which makes the first pixel the upper
    // left corner. IdentifyIcon relies on that for the background.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    draw(memory);
    // GDI may hold drawing calls back in a batch. Without the flush, the bits could be read before
    // everything has been drawn.
    GdiFlush();
    // Copied now because the bits belong to the bitmap and go with it. Rows of 32-bit pixels need
    // no padding, so width * height values lie in one piece.
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + width * height);
    // A bitmap must not be deleted while it is selected into a device context, hence the old one
    // is put back first.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Mean difference per colour channel of two equally sized pixel lists.
double Difference(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    // Sums over the three low bytes of each pixel; the top byte carries no colour. For the single
    // pixels 0x102030 and 0x10202A only one channel differs, by 6, so the result is 6 / 3 = 2. The
    // lists must be equally long, as the index runs over the first.
    double total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift < 24; shift += 8) total += std::abs(int((a[i] >> shift) & 255) - int((b[i] >> shift) & 255));
    }
    return total / (3.0 * a.size());
}
}  // namespace

// Polls every 20 ms and looks at the condition at least once before giving up. The condition is
// called repeatedly, so it must bear repetition; whatever it throws ends the wait at once, which
// WaitForProgress makes use of.
void WaitFor(const std::function<bool()>& condition, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out waiting for " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::wstring ReadWindowText(HWND window) {
    const auto length = Send(window, WM_GETTEXTLENGTH, 0, 0);
    // WM_GETTEXT counts the terminator in the buffer size but not in its answer. For "OK" the
    // buffer has 3 characters and is cut to 2 afterwards; the cut also covers a text that became
    // shorter between the two messages.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(Send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Throws for a missing control, so that no message is posted or sent to a null window.
HWND DialogItem(HWND dialog, int controlId) {
    HWND control = GetDlgItem(dialog, controlId);
    if (control == nullptr) throw std::runtime_error("the dialog has no control " + std::to_string(controlId));
    return control;
}

// Posted because a sent BM_CLICK returns only when the click has been handled, and a handler that
// shows a message box would keep the driver waiting for a box it has yet to answer.
void ClickButton(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

void PressKeyIn(HWND window, WPARAM key) {
    PostMessageW(window, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 say that the key was down before and is now being released, as in a genuine
    // WM_KEYUP; the 1 is the repeat count.
    PostMessageW(window, WM_KEYUP, key, 1 | 0xC0000000);
}

int ProgressPosition(HWND bar) { return static_cast<int>(Send(bar, PBM_GETPOS, 0, 0)); }

// FALSE asks for the upper limit as the return value, and the null pointer says that no range
// structure is to be filled.
int ProgressRangeEnd(HWND bar) { return static_cast<int>(Send(bar, PBM_GETRANGE, FALSE, 0)); }

std::wstring DisplayLanguage() {
    wchar_t lang[64] = L"";
    GetEnvironmentVariableW(L"LANG", lang, 64);
    // Keeps the language part only: "ja_JP.UTF-8" gives "ja", and an unset variable gives an empty
    // string.
    return std::wstring(lang).substr(0, 2);
}

std::wstring SundrixPath() {
    // Room for the longest path Windows allows. The null module stands for the test program
    // itself, whose file name is then replaced, so both programs must be in the same folder.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"Sundrix.exe";
}

// Takes a rectangle in screen coordinates, copies what is visible there, draws each system icon at
// the same size on the same background, and returns the closest one. Anything that covers the box
// on the screen spoils the comparison.
MessageIcon IdentifyIcon(const RECT& rect) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const std::vector<DWORD> shown = Pixels(width, height, [&](HDC dc) {
        HDC screen = GetDC(nullptr);
        BitBlt(dc, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
        ReleaseDC(nullptr, screen);
    });
    // The corner pixel is taken as the colour behind the icon, which holds as long as the icon is
    // transparent there.
    const DWORD background = shown[0] & 0xFFFFFF;
    const struct {
        MessageIcon icon;
        LPCWSTR id;
    } candidates[] = {{MessageIcon::Information, IDI_ASTERISK},
                      {MessageIcon::Warning, IDI_EXCLAMATION},
                      {MessageIcon::Stop, IDI_HAND},
                      {MessageIcon::Question, IDI_QUESTION}};
    MessageIcon best = MessageIcon::Unknown;
    double bestDifference = 12.0;  // more than this is no match at all
    for (const auto& candidate : candidates) {
        const std::vector<DWORD> drawn = Pixels(width, height, [&](HDC dc) {
            // A bitmap pixel has red in bits 16 to 23, where a COLORREF has blue. GetBValue
            // therefore picks out the pixel's red and GetRValue its blue, and RGB puts them in the
            // order the brush needs.
            HBRUSH brush = CreateSolidBrush(RGB(GetBValue(background), GetGValue(background), GetRValue(background)));
            RECT all{0, 0, width, height};
            FillRect(dc, &all, brush);
            DeleteObject(brush);
            DrawIconEx(dc, 0, 0, LoadIconW(nullptr, candidate.id), width, height, 0, nullptr, DI_NORMAL);
        });
        const double difference = Difference(shown, drawn);
        // Only a strictly smaller difference replaces the best so far. With none below the
        // starting 12, the result stays Unknown, which ReadMessageBox takes as not yet painted.
        if (difference < bestDifference) {
            bestDifference = difference;
            best = candidate.icon;
        }
    }
    return best;
}

const char* IconName(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::None: return "none";
    case MessageIcon::Information: return "information";
    case MessageIcon::Warning: return "warning";
    case MessageIcon::Stop: return "stop";
    case MessageIcon::Question: return "question";
    default: return "unknown";
    }
}

SundrixProcess::SundrixProcess(const std::wstring& arguments, Start how) {
    // The program path is quoted in case its folder has spaces. The arguments are appended as
    // given, so a test quotes them itself.
    std::wstring commandLine = L"\"" + SundrixPath() + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    if (how == Start::Normal) {
        Launch(commandLine, 0);
    } else {
        // A debugger must wait for its events on the thread that started
        // the process, so that thread lives until Sundrix has ended.
        auto launched = std::make_shared<std::promise<void>>();
        std::future<void> started = launched->get_future();
        // The thread outlives this constructor, so it holds its own copy of the command line and a
        // share of the promise; the promise must not vanish while set_value is still at work.
        debugger_ = std::thread([this, commandLine, launched] {
            try {
                Launch(commandLine, DEBUG_ONLY_THIS_PROCESS);
            } catch (...) {
                // An exception leaving a thread function would end the test program, so it travels
                // through the future and is thrown again on the constructing thread.
                launched->set_exception(std::current_exception());
                return;
            }
            // Has to come before RunDebugger, which returns only after Sundrix has ended; the
            // constructor would otherwise wait for that long.
            launched->set_value();
            RunDebugger();
        });
        try {
            // Waits until Launch is done, after which process_ is filled in and may be read on
            // this thread.
            started.get();
        } catch (...) {
            // Destroying a thread that is still joinable terminates the program, so it is joined
            // before the exception goes on.
            debugger_.join();
            throw;
        }
    }
    try {
        WaitFor(
            [this] {
                mainDialog_ = FindTopLevelWindow(process_.dwProcessId, [](HWND window) {
                    return ClassOf(window) == L"#32770" && GetDlgItem(window, 1002) != nullptr;
                });
                return mainDialog_ != nullptr;
            },
            "the main dialog of Sundrix " + Narrow(arguments));
        // A visible dialog may still have start-up messages in its queue; tests should find it at
        // rest.
        Settle();
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the process, the
        // thread and the handles are dealt with here.
        Finish();
        throw;
    }
}

void SundrixProcess::Launch(const std::wstring& commandLine, DWORD creationFlags) {
    PrepareWine();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Wine now and then fails a process start with ERROR_INTERNAL_ERROR
    // while the previous Sundrix is still being torn down; a second try works.
    DWORD error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // CreateProcessW may write into the command line, so each attempt gets a fresh copy.
        std::wstring mutableLine = commandLine;
        if (CreateProcessW(SundrixPath().c_str(), mutableLine.data(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                           nullptr, &startup, &process_)) {
            return;
        }
        error = GetLastError();
        // Only the error named above is worth another try; others are reported at once. At most
        // five attempts are made, with 200 ms after each failure.
        if (error != ERROR_INTERNAL_ERROR) break;
        std::fprintf(stderr, "Wine could not start Sundrix (error %lu); trying again\n", error);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    throw std::runtime_error("cannot start " + Narrow(commandLine) + ": error " + std::to_string(error));
}

void SundrixProcess::RunDebugger() {
    DEBUG_EVENT event{};
    // Sundrix stands still from each event until ContinueDebugEvent, so a slow step in this loop
    // slows the program under test.
    while (WaitForDebugEvent(&event, INFINITE)) {
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
            const std::size_t unit = info.fUnicode ? sizeof(wchar_t) : 1;
            std::vector<char> bytes(static_cast<std::size_t>(info.nDebugStringLength) * unit);
            // The text lies in Sundrix's memory and is still there because the process is halted.
            // The vector starts as zeros, so a read that fails leaves an empty line.
            ReadProcessMemory(process_.hProcess, info.lpDebugStringData, bytes.data(), bytes.size(), nullptr);
            std::wstring line;
            for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
                // Narrow text is widened byte by byte without a code page, so only ASCII is sure
                // to come out as written. The cast to unsigned keeps bytes above 127 from turning
                // negative.
                const wchar_t c = info.fUnicode ? *reinterpret_cast<const wchar_t*>(&bytes[i]) : static_cast<unsigned char>(bytes[i]);
                if (c == L'\0') break;
                line += c;
            }
            // The list is filled on this thread while a test reads it through DebugOutput on
            // another.
            std::lock_guard<std::mutex> hold(debugOutputLock_);
            debugOutput_.push_back(line);
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint is ours to pass; anything else is Sundrix's.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger is given a file handle for the program and for each DLL loaded and has
            // to close them, or the files stay open.
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        default:
            break;
        }
        // The exit event must be continued too, or the process never ends completely; that is why
        // the return comes after this call.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) return;
    }
}

std::vector<std::wstring> SundrixProcess::DebugOutput() const {
    std::lock_guard<std::mutex> hold(debugOutputLock_);
    // The copy is made while the lock is held, so the caller can go through it as more lines
    // arrive.
    return debugOutput_;
}

bool SundrixProcess::Exit() {
    Click(IDCANCEL);
    return Ends();
}

// False means that Sundrix was still running after 10 seconds.
bool SundrixProcess::Ends() const { return WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0; }

SundrixProcess::~SundrixProcess() {
    try {
        // An open message box keeps the main dialog from closing, so it is answered first. The
        // limit of three stops a box that keeps coming back from holding the destructor forever.
        // Exceptions are dropped here because none may leave a destructor.
        for (int i = 0; i < 3 && HasMessageBox(); ++i) ReadMessageBox();
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) Click(IDCANCEL);
    } catch (...) {
    }
    Finish();
}

void SundrixProcess::Finish() noexcept {
    // Gives Sundrix 10 seconds to end by itself and then stops it with exit code 99, so no process
    // is left over for the next test.
    if (WaitForSingleObject(process_.hProcess, 10000) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
    // Joined after the process has ended, since RunDebugger returns on the exit event, and before
    // the handles are closed, since it reads through hProcess.
    if (debugger_.joinable()) debugger_.join();
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

HWND SundrixProcess::Control(int controlId) const { return DialogItem(mainDialog_, controlId); }

std::wstring SundrixProcess::Text(int controlId) const { return ReadWindowText(Control(controlId)); }

void SundrixProcess::SetText(int controlId, const std::wstring& text) {
    Send(Control(controlId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool SundrixProcess::IsChecked(int controlId) const { return Send(Control(controlId), BM_GETCHECK, 0, 0) == BST_CHECKED; }

bool SundrixProcess::IsEnabled(int controlId) const { return IsWindowEnabled(Control(controlId)) != FALSE; }

bool SundrixProcess::IsVisible(int controlId) const { return IsWindowVisible(Control(controlId)) != FALSE; }

HWND SundrixProcess::FocusedWindow() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // GetFocus sees only the caller's own thread, so the focus is asked for by the id of Sundrix's
    // first thread. Null means no focus there or a failed query.
    return GetGUIThreadInfo(process_.dwThreadId, &info) ? info.hwndFocus : nullptr;
}

// Returns false after two seconds where WaitFor would throw, so a test can state either outcome as
// its expectation.
bool SundrixProcess::FocusComesTo(HWND window) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (FocusedWindow() != window) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void SundrixProcess::Click(int controlId) { ClickButton(Control(controlId)); }

void SundrixProcess::PressKey(int controlId, WPARAM key) { PressKeyIn(Control(controlId), key); }

void SundrixProcess::ClickInto(int controlId) {
    HWND control = Control(controlId);
    // The point is two pixels into the control's client area. Press and release are posted as a
    // pair, so the control sees an ordinary click and takes the focus by its own handling.
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    Settle();
}

// Enters text the way a user would leave it: focus in, the whole text replaced at once, focus out.
// The last click is what brings on any handling tied to leaving the field, so leaveTo should name
// a control that takes the focus when clicked.
void SundrixProcess::Type(int controlId, const std::wstring& text, int leaveTo) {
    ClickInto(controlId);
    SetText(controlId, text);
    ClickInto(leaveTo);
}

void SundrixProcess::Drop(const std::vector<std::wstring>& paths) {
    std::wstring names;
    // Each path ends with a terminator and one more ends the list: "a" and "bc" make six
    // characters, a, 0, b, c, 0, 0.
    for (const std::wstring& path : paths) names += path + L'\0';
    names += L'\0';
    DROPFILES header{};
    // The names start directly behind the header; pFiles is their offset from the start of the
    // block, not a pointer.
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::vector<char> block(sizeof header + names.size() * sizeof(wchar_t));
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, names.data(), names.size() * sizeof(wchar_t));

    void* remote = VirtualAllocEx(process_.hProcess, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr || !WriteProcessMemory(process_.hProcess, remote, block.data(), block.size(), nullptr)) {
        throw std::runtime_error("cannot write the drop into Sundrix's memory");
    }
    PostMessageW(mainDialog_, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
    Settle();
}

// An empty path cancels the dialog; any other is entered and confirmed. If the dialog refuses the
// path and stays open, the wait for it to close times out.
void SundrixProcess::AnswerOpenFileDialog(const std::wstring& path) {
    constexpr int kFileNameId = 1148;  // the file name box of the Explorer-style dialog
    HWND dialog = nullptr;
    WaitFor(
        [&] {
            dialog = FindTopLevelWindow(process_.dwProcessId, [](HWND window) {
                return ClassOf(window) == L"#32770" && GetDlgItem(window, kFileNameId) != nullptr;
            });
            return dialog != nullptr;
        },
        "the open-file dialog");
    if (!path.empty()) {
        HWND fileName = nullptr;
        // The id may also belong to a control that merely contains the edit. GetDlgItem looks at
        // direct children only, whereas this enumeration visits nested windows too and can insist
        // on the class.
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM data) -> BOOL {
                if (ClassOf(child) != L"Edit" || GetDlgCtrlID(child) != kFileNameId) return TRUE;
                *reinterpret_cast<HWND*>(data) = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&fileName));
        if (fileName == nullptr) throw std::runtime_error("the open-file dialog has no file name edit");
        Send(fileName, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    }
    PostMessageW(GetDlgItem(dialog, path.empty() ? IDCANCEL : IDOK), BM_CLICK, 0, 0);
    WaitFor([&] { return !IsWindow(dialog); }, "the open-file dialog to close");
    Settle();
}

void SundrixProcess::Settle() const {
    // Posted messages are handled in order, and sent ones before them: a
    // posted state change of the hidden button, once seen, shows that all
    // that was posted earlier has been dispatched.
    HWND marker = Control(kBrowseOutputId);
    PostMessageW(marker, BM_SETSTATE, TRUE, 0);
    WaitFor([&] { return (Send(marker, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0; }, "Sundrix to handle its messages");
    // Puts the button back so that the next call starts from a released one; a state left over
    // would satisfy its wait before the earlier messages were handled.
    Send(marker, BM_SETSTATE, FALSE, 0);
}

HWND SundrixProcess::FindMessageBox() const {
    return FindTopLevelWindow(process_.dwProcessId, [this](HWND window) {
        // A message box is told apart by the id 0xFFFF of its text control, the same one
        // ReadMessageBox reads. The main dialog has the same window class and is ruled out by its
        // handle.
        return window != mainDialog_ && ClassOf(window) == L"#32770" && GetDlgItem(window, 0xFFFF) != nullptr;
    });
}

bool SundrixProcess::HasMessageBox() const { return FindMessageBox() != nullptr; }

HWND SundrixProcess::FindProgressDialog() const {
    return FindTopLevelWindow(process_.dwProcessId, [](HWND window) {
        HWND bar = GetDlgItem(window, kProgressBarId);
        // The class of the control is compared as well, so another dialog that happens to use the
        // id is not mistaken for this one.
        return ClassOf(window) == L"#32770" && bar != nullptr && ClassOf(bar) == PROGRESS_CLASSW;
    });
}

bool SundrixProcess::HasProgressDialog() const { return FindProgressDialog() != nullptr; }

HWND SundrixProcess::WaitForProgressDialog() const {
    HWND dialog = nullptr;
    // The handle is kept from the very look that succeeded; searching again afterwards could come
    // back empty if the dialog closed in between.
    WaitFor([&] { return (dialog = FindProgressDialog()) != nullptr; }, "the progress dialog of Sundrix");
    return dialog;
}

int SundrixProcess::WaitForProgress(HWND progressDialog, int atLeast) const {
    HWND bar = DialogItem(progressDialog, kProgressBarId);
    int position = 0;
    WaitFor(
        [&] {
            // Once the bar is gone it can never reach the value, so this fails right away with a
            // telling message instead of using up the 30 seconds.
            if (!IsWindow(bar)) {
                throw std::runtime_error("the progress dialog closed before its bar reached " + std::to_string(atLeast));
            }
            return (position = ProgressPosition(bar)) >= atLeast;
        },
        "the progress bar to reach " + std::to_string(atLeast));
    return position;
}

void SundrixProcess::WaitUntilGone(HWND window) const {
    WaitFor([&] { return !IsWindow(window); }, "a window of Sundrix to close");
}

HWND SundrixProcess::WaitForMessageBox() const {
    HWND box = nullptr;
    WaitFor([&] { return (box = FindMessageBox()) != nullptr; }, "a message box of Sundrix");
    return box;
}

MessageSeen SundrixProcess::ReadMessageBox(const std::wstring& screenshotName, int answer) {
    HWND box = WaitForMessageBox();
    // Text and icon are read before the answer, which destroys the box. The icon stays None when
    // the box has no icon control.
    MessageSeen seen{ReadWindowText(GetDlgItem(box, 0xFFFF)), MessageIcon::None};
    if (HWND icon = FindIconControl(box)) {
        RECT rect;
        GetWindowRect(icon, &rect);
        // Wait until the box has been painted on the screen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Unknown can mean that the pixels are not there yet, so the look is repeated for up to
        // five seconds; after that Unknown is the result.
        while ((seen.icon = IdentifyIcon(rect)) == MessageIcon::Unknown && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!screenshotName.empty()) SaveScreenshot(box, screenshotName);
    ClickButton(DialogItem(box, answer));
    // Without this wait, the next call could find the closing box and read it a second time.
    WaitFor([&] { return !IsWindow(box); }, "the message box to close");
    return seen;
}

void SundrixProcess::SaveScreenshot(HWND window, const std::wstring& name) const {
    Settle();
    // Repaints the window with all its controls at once, so the picture does not catch a
    // half-drawn state.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT rect;
    GetWindowRect(window, &rect);
    SaveScreenArea(rect, name);
}

void SundrixProcess::SaveScreenScreenshot(const std::wstring& name) const {
    Settle();
    RECT rect;
    GetWindowRect(GetDesktopWindow(), &rect);
    SaveScreenArea(rect, name);
}

void SundrixProcess::SaveScreenArea(const RECT& rect, const std::wstring& name) const {
    wchar_t folder[4096] = L"";
    // Without this variable no screenshot is taken, and the tests need neither the shell nor
    // ImageMagick.
    if (GetEnvironmentVariableW(L"SUNDRIX_SCREENSHOT_DIR", folder, 4096) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the X server show it

    // ImageMagick's import, a Linux program that Wine starts like any other,
    // copies the rectangle from the X screen.
    const std::wstring linuxFile = std::wstring(folder) + L"/" + name + L".png";
    // Wine shows the Linux root as drive Z:, so both names mean the same file: one for the shell
    // command, one for the Windows calls.
    std::wstring windowsFile = L"Z:" + linuxFile;
    for (wchar_t& c : windowsFile) c = c == L'/' ? L'\\' : c;
    // The wait at the end looks only for the file's existence, so a picture from an earlier run
    // has to go first.
    DeleteFileW(windowsFile.c_str());
    // X geometry, width x height + left + top: a rectangle from 100,50 to 400,250 becomes
    // 300x200+100+50.
    const std::wstring geometry = std::to_wstring(rect.right - rect.left) + L"x" + std::to_wstring(rect.bottom - rect.top) +
                                  L"+" + std::to_wstring(rect.left) + L"+" + std::to_wstring(rect.top);
    // The picture is written under a temporary name and then renamed, so the final name appears
    // only with a complete file. The png: prefix states the format, which the .part ending would
    // hide. Folder and name stand in single quotes and must not contain any themselves.
    std::wstring command = L"/bin/sh -c \"mkdir -p '" + std::wstring(folder) + L"' && import -window root -crop " +
                           geometry + L" +repage 'png:" + linuxFile + L".part' && mv '" + linuxFile + L".part' '" +
                           linuxFile + L"'\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION shell{};
    if (!CreateProcessW(L"Z:\\bin\\sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &shell)) {
        throw std::runtime_error("cannot run ImageMagick's import for " + Narrow(name));
    }
    CloseHandle(shell.hThread);
    CloseHandle(shell.hProcess);
    // Completion is judged by the file, not by the shell process, so a command that fails shows up
    // as a timeout here.
    WaitFor([&] { return GetFileAttributesW(windowsFile.c_str()) != INVALID_FILE_ATTRIBUTES; },
            "the screenshot " + Narrow(linuxFile));
}
