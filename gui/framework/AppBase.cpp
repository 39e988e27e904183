/*
 * Carries a dialog program from entry to exit. The static application object registers itself
 * during construction, before wWinMain runs, which finds it through CurrentApp. Start stores the
 * command line and name first, because InitInstance may read both.
 */
#include "gui/framework/AppBase.h"

#include <filesystem>
#include <vector>

namespace {
// Constant-initialised, so it is null before any static constructor runs.
AppBase* g_currentApp = nullptr;

std::wstring ProgramName() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return std::filesystem::path(std::wstring(path.data(), length)).stem().wstring();
}
}  // namespace

AppBase::AppBase() { g_currentApp = this; }

AppBase::~AppBase() {
    if (g_currentApp == this) g_currentApp = nullptr;
}

int AppBase::Start(const wchar_t* commandLine) {
    commandLine_ = commandLine != nullptr ? commandLine : L"";
    name_ = ProgramName();
    // The BOOL is ignored: the exit status is 0 either way.
    InitInstance();
    return 0;
}

AppBase* CurrentApp() { return g_currentApp; }

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    AppBase* app = CurrentApp();
    return app != nullptr ? app->Start(commandLine) : 1;
}
