#pragma once
// The application object of a dialog program. A program defines exactly one
// static instance of a class derived from AppBase; the entry point (wWinMain,
// in AppBase.cpp) hands it the command line and calls InitInstance. There is
// no message loop here: every window runs modally inside InitInstance, and
// the process ends when it returns.
#include <string>

#include "base/WindowsSupport.h"

class DialogBase;

class AppBase {
public:
    // Registers this object as the current application (see CurrentApp).
    AppBase();
    virtual ~AppBase();
    AppBase(const AppBase&) = delete;
    AppBase& operator=(const AppBase&) = delete;

    // The program's whole work. Returns FALSE: there is no message loop to
    // enter afterwards, so the process ends.
    virtual BOOL InitInstance() = 0;

    // The command line after the program's own name, as Windows gives it.
    const std::wstring& CommandLine() const { return commandLine_; }

    // The program's file name without folder and extension ("Sundrix"); the
    // caption of the framework's own message boxes.
    const std::wstring& Name() const { return name_; }

    // The dialog that dialogs started without a parent are owned by; null
    // while none is set.
    DialogBase* MainWindow() const { return mainWindow_; }
    void SetMainWindow(DialogBase* window) { mainWindow_ = window; }

    // Called by the entry point only: records the command line and the
    // program's name, runs InitInstance and returns the exit status, 0.
    int Start(const wchar_t* commandLine);

private:
    std::wstring commandLine_;
    std::wstring name_;
    DialogBase* mainWindow_ = nullptr;
};

// The program's application object, or null before it is constructed.
AppBase* CurrentApp();
