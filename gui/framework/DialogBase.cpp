#include "gui/framework/DialogBase.h"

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
    ending_ = false;
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId_), owner,
                                           &DialogBase::DialogProc, reinterpret_cast<LPARAM>(this));
    window_ = nullptr;
    return result;
}

void DialogBase::EndDialog(INT_PTR result) {
    ending_ = true;
    ::EndDialog(window_, result);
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

void DialogBase::RejectControlText(int controlId, UINT textId) {
    std::wstring text;
    if (LoadText(textId, text)) {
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
        case WM_INITDIALOG:
            return OnInitDialog();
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
