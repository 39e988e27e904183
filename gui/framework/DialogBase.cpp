#include "gui/framework/DialogBase.h"

#include <algorithm>

#include "gui/framework/AppBase.h"
#include "gui/framework/DataExchange.h"
#include "gui/framework/Resources.h"

DialogBase::DialogBase(UINT templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

DialogBase::~DialogBase() = default;

INT_PTR DialogBase::DoModal() {
    HWND owner = parent_;
    const AppBase* app = CurrentApp();
    if (owner == nullptr && app != nullptr && app->MainWindow() != nullptr && app->MainWindow() != this) {
        owner = app->MainWindow()->Window();
    }
    // The loop is ours, not DialogBoxParamW's: the system's EndDialog enables
    // the owner at once. A dialog that ends while one of its message boxes is
    // still open (a run that finishes under the cancel question) would give
    // the owner back to the user while the owner's own handler, which called
    // DoModal, has not returned yet: a second Start or EXIT could then run
    // inside the first. Here the owner is enabled only after the loop ended.
    const bool disableOwner = owner != nullptr && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, FALSE);
    ending_ = false;
    result_ = -1;
    HWND window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner,
                                     &DialogBase::DialogProc, reinterpret_cast<LPARAM>(this));
    MSG message;
    while (window != nullptr && !ending_ && IsWindow(window)) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));  // for the loops outside this one
            break;
        }
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // Enabled before the dialog goes, so that the activation returns to it.
    if (disableOwner) EnableWindow(owner, TRUE);
    if (window != nullptr) DestroyWindow(window);
    window_ = nullptr;
    return result_;
}

void DialogBase::EndDialog(INT_PTR result) {
    ending_ = true;
    result_ = result;
}

bool DialogBase::UpdateData(bool saveAndValidate) {
    // While the user is being told about one control, a read that the prompt
    // itself set off (its focus change fires notifications) must not prompt
    // again: it fails quietly.
    if (saveAndValidate && rejecting_) return false;
    DataExchange exchange(*this, saveAndValidate);
    DoDataExchange(exchange);
    return !exchange.Failed();
}

BOOL DialogBase::OnInitDialog() {
    UpdateData(false);
    return TRUE;
}

void DialogBase::DoDataExchange(DataExchange&) {}

bool DialogBase::OnCommand(int controlId, int) {
    switch (controlId) {
    case IDOK:
        OnOK();
        return true;
    case IDCANCEL:
        OnCancel();
        return true;
    default:
        return false;
    }
}

bool DialogBase::OnMessage(UINT, WPARAM, LPARAM, INT_PTR&) { return false; }

void DialogBase::OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
}

void DialogBase::OnCancel() { EndDialog(IDCANCEL); }

void DialogBase::Centre() {
    HWND owner = GetWindow(window_, GW_OWNER);
    if (owner != nullptr && (!IsWindowVisible(owner) || IsIconic(owner))) owner = nullptr;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner != nullptr ? owner : window_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    RECT over = work;
    if (owner != nullptr) GetWindowRect(owner, &over);
    RECT dialog;
    GetWindowRect(window_, &dialog);
    const LONG width = dialog.right - dialog.left;
    const LONG height = dialog.bottom - dialog.top;
    const LONG left = std::max(work.left, std::min((over.left + over.right - width) / 2, work.right - width));
    const LONG top = std::max(work.top, std::min((over.top + over.bottom - height) / 2, work.bottom - height));
    SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DialogBase::RejectControlText(int controlId, UINT textId) {
    std::wstring text;
    LoadText(textId, text);
    RejectControlText(controlId, text);
}

void DialogBase::RejectControlText(int controlId, const std::wstring& text) {
    if (!text.empty()) {
        rejecting_ = true;
        const AppBase* app = CurrentApp();
        MessageBoxW(window_, text.c_str(), app != nullptr ? app->Name().c_str() : L"", MB_OK | MB_ICONEXCLAMATION);
        rejecting_ = false;
    }
    HWND control = Item(controlId);
    SetFocus(control);
    SendMessageW(control, EM_SETSEL, 0, -1);
}

INT_PTR CALLBACK DialogBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<DialogBase*>(lParam)->window_ = window;
    }
    auto* dialog = reinterpret_cast<DialogBase*>(GetWindowLongPtrW(window, DWLP_USER));
    // Messages before WM_INITDIALOG (WM_SETFONT) get the default handling.
    return dialog != nullptr ? dialog->Dispatch(message, wParam, lParam) : FALSE;
}

INT_PTR DialogBase::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    // No exception may unwind through the system's dialog code: one that
    // leaves a handler is reported, and the dialog goes on.
    try {
        switch (message) {
        case WM_INITDIALOG: {
            const BOOL result = OnInitDialog();
            Centre();
            return result;
        }
        case WM_COMMAND:
            // A closing dialog must not validate its fields again, or prompt.
            if (ending_) return FALSE;
            return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
        default: {
            INT_PTR result = TRUE;
            defaultRequested_ = false;
            const bool handled = OnMessage(message, wParam, lParam, result);
            return handled && !defaultRequested_ ? result : FALSE;
        }
        }
    } catch (...) {
        std::wstring text;
        const AppBase* app = CurrentApp();
        if (LoadText(IDS_FRAMEWORK_UNEXPECTED_ERROR, text)) {
            MessageBoxW(window_, text.c_str(), app != nullptr ? app->Name().c_str() : L"", MB_OK | MB_ICONHAND);
        }
        return FALSE;
    }
}
