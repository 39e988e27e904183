#pragma once
// Drives the real Sundrix.exe from another process, as a user would: starts
// it, finds its dialogs on the screen, reads and sets controls, clicks,
// drops files on it and reads its message boxes. Every failure to find or
// reach a window throws std::runtime_error with what was awaited.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/WindowsSupport.h"

// The icon a message box shows, told apart by its pixels on the screen.
enum class MessageIcon { None, Information, Warning, Stop, Question, Unknown };

// What a message box showed.
struct MessageSeen {
    std::wstring text;
    MessageIcon icon;
};

class SundrixProcess {
public:
    // How Sundrix is started: alone, or under this process as its debugger,
    // which collects what it writes to the debugger output.
    enum class Start { Normal, UnderDebugger };

    // Starts Sundrix.exe (from the test program's folder) with the given
    // command line after its name and waits until its main dialog is shown.
    explicit SundrixProcess(const std::wstring& arguments = L"", Start how = Start::Normal);
    // Ends Sundrix (message boxes answered, then EXIT; killed if it does
    // not end) and waits for it.
    ~SundrixProcess();
    SundrixProcess(const SundrixProcess&) = delete;
    SundrixProcess& operator=(const SundrixProcess&) = delete;

    HWND MainDialog() const { return mainDialog_; }
    // A control of the main dialog; throws when it has none with that id.
    HWND Control(int controlId) const;

    std::wstring Text(int controlId) const;
    // Sets a control's text directly, like a paste (no focus change).
    void SetText(int controlId, const std::wstring& text);
    bool IsChecked(int controlId) const;
    bool IsEnabled(int controlId) const;
    bool IsVisible(int controlId) const;
    // The control that has the keyboard focus in Sundrix, or null.
    HWND FocusedWindow() const;
    // Whether the focus comes to window within a short while: after a
    // message box closes, Wine gives the focus back a moment later.
    bool FocusComesTo(HWND window) const;

    // Clicks a button (BM_CLICK, posted: its handler may open a modal box).
    void Click(int controlId);
    // Presses a key while the control has the focus.
    void PressKey(int controlId, WPARAM key);
    // Clicks into a control with the mouse, which moves the focus there.
    void ClickInto(int controlId);
    // Types into an edit as a user does: click into it, replace its text,
    // then click into leaveTo so that the edit loses the focus.
    void Type(int controlId, const std::wstring& text, int leaveTo);

    // Drops the given paths onto the main dialog as the shell would.
    void Drop(const std::vector<std::wstring>& paths);

    // Answers Sundrix's open-file dialog: types path as the file name and
    // presses Open, or presses Cancel when path is empty.
    void AnswerOpenFileDialog(const std::wstring& path);

    // Waits until every message sent to Sundrix's window thread before this
    // call has been handled.
    void Settle() const;

    // Waits until Sundrix shows a message box and returns it.
    HWND WaitForMessageBox() const;
    // Waits for a message box of Sundrix, reads it, saves a screenshot of it
    // as <screenshotName>.png when a name is given, presses its button
    // answer (OK, or Yes or No for a question) and waits until it is gone.
    MessageSeen ReadMessageBox(const std::wstring& screenshotName = L"", int answer = IDOK);
    // Whether Sundrix shows a message box now (after Settle()).
    bool HasMessageBox() const;

    // Waits until Sundrix shows its progress dialog and returns it.
    HWND WaitForProgressDialog() const;
    // Whether Sundrix shows its progress dialog now.
    bool HasProgressDialog() const;
    // Waits until the progress dialog's bar stands at atLeast or further and
    // returns its position; throws when the dialog closes first.
    int WaitForProgress(HWND progressDialog, int atLeast) const;
    // Waits until window has been destroyed.
    void WaitUntilGone(HWND window) const;

    // Presses EXIT and returns whether Sundrix ended within a few seconds.
    bool Exit();
    // Whether Sundrix ends within a few seconds.
    bool Ends() const;

    // The lines written to the debugger output so far (Start::UnderDebugger).
    std::vector<std::wstring> DebugOutput() const;

    // Saves a screenshot of the main dialog as <name>.png in the folder named
    // by the environment variable SUNDRIX_SCREENSHOT_DIR (a Linux path); does
    // nothing when it is not set.
    void SaveScreenshot(const std::wstring& name) const { SaveScreenshot(mainDialog_, name); }
    // The same for another window of Sundrix.
    void SaveScreenshot(HWND window, const std::wstring& name) const;
    // The same for the whole screen, which shows where the windows sit.
    void SaveScreenScreenshot(const std::wstring& name) const;

private:
    HWND FindMessageBox() const;
    void SaveScreenArea(const RECT& rect, const std::wstring& name) const;
    HWND FindProgressDialog() const;

    void Launch(const std::wstring& commandLine, DWORD creationFlags);
    void RunDebugger();
    // Waits for Sundrix to end (killing it after a while) and releases it.
    void Finish() noexcept;

    PROCESS_INFORMATION process_{};
    HWND mainDialog_ = nullptr;
    std::thread debugger_;
    mutable std::mutex debugOutputLock_;
    std::vector<std::wstring> debugOutput_;
};

// Polls condition until it holds; throws with what was awaited otherwise.
void WaitFor(const std::function<bool()>& condition, const std::string& what);

// The text of any window, also of another process; throws when it does not answer.
std::wstring ReadWindowText(HWND window);

// A control of a dialog; throws when it has none with that id.
HWND DialogItem(HWND dialog, int controlId);

// Clicks a button of any dialog of Sundrix (BM_CLICK, posted).
void ClickButton(HWND button);
// Presses a key while window has the focus (posted, as the keyboard would).
void PressKeyIn(HWND window, WPARAM key);

// The position of a progress bar, and the upper end of its range.
int ProgressPosition(HWND bar);
int ProgressRangeEnd(HWND bar);

// The language part of LANG ("ja", "en", "fr", ...), from which Wine takes
// Sundrix's display language.
std::wstring DisplayLanguage();

// Sundrix.exe, which the build puts beside the test programs.
std::wstring SundrixPath();

// Shows which icon is on the screen in rect: the candidate system icon whose
// pixels are nearest, drawn on the background found at the rect's corner.
MessageIcon IdentifyIcon(const RECT& rect);

// A readable name of an icon, for test messages.
const char* IconName(MessageIcon icon);
