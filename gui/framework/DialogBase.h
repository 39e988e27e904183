#pragma once
// A modal dialog built from a dialog template of the program's resources.
// The dialog procedure passes each message to a virtual handler: WM_INITDIALOG
// to OnInitDialog, WM_COMMAND to OnCommand (which turns IDOK and IDCANCEL into
// OnOK and OnCancel), everything else to OnMessage. A derived dialog maps the
// messages and notifications it cares about to its own On... members there.
// Once OnInitDialog has run, the dialog is centred over its owner, or on the
// work area of its monitor when it has none.
#include <string>

#include "base/WindowsSupport.h"

class DataExchange;

class DialogBase {
public:
    // The dialog of template templateId, owned by parent; with no parent,
    // by the application's main window when there is one.
    explicit DialogBase(UINT templateId, HWND parent = nullptr);
    virtual ~DialogBase();
    DialogBase(const DialogBase&) = delete;
    DialogBase& operator=(const DialogBase&) = delete;

    // Shows the dialog and runs its modal loop, with the owner disabled
    // until the loop has ended. Returns the value last passed to EndDialog,
    // or -1 when the dialog could not be created.
    INT_PTR DoModal();

    // Ends the modal loop once the handler that called it has returned (also
    // one running inside a message box of this dialog); DoModal returns
    // result. Commands that arrive after this (the focus leaving a control as
    // the dialog goes away) are no longer passed to the handlers.
    void EndDialog(INT_PTR result);

    // Copies the fields to the controls (saveAndValidate false) or the
    // controls to the fields (true), through DoDataExchange. Returns false
    // when a control held text its field cannot take: the user has been told
    // and the focus is on that control; the fields after it are not read.
    bool UpdateData(bool saveAndValidate = true);

    // The dialog's window, null while it is not shown.
    HWND Window() const { return window_; }

    // The dialog's control with the given id, or null.
    HWND Item(int controlId) const { return GetDlgItem(window_, controlId); }

protected:
    // Called once the controls exist. The base writes the fields to them.
    // Returns TRUE to let the system focus the first control in tab order.
    virtual BOOL OnInitDialog();

    // Names each control's field; called by UpdateData. The base has none.
    virtual void DoDataExchange(DataExchange& exchange);

    // A command from a control or the keyboard. Returns whether it was
    // handled. The base handles IDOK and IDCANCEL.
    virtual bool OnCommand(int controlId, int notifyCode);

    // Any other message. Returns whether it was handled; result is then the
    // dialog procedure's answer. The base handles nothing.
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result);

    // Enter on the default IDOK button: reads the fields, ends with IDOK.
    virtual void OnOK();

    // The exit button, Esc or the close box: ends with IDCANCEL.
    virtual void OnCancel();

    // Called from inside a handler: the message goes on to the system's
    // default dialog handling as if it had not been handled.
    void Default() { defaultRequested_ = true; }

    // Tells the user that the control's text is not acceptable (text, with
    // a warning icon; nothing is shown when it is empty) and puts the focus
    // on that control with its text selected.
    void RejectControlText(int controlId, const std::wstring& text);

private:
    friend class DataExchange;

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    // Centres the dialog over its owner when that is shown, else on the work
    // area of its monitor, and keeps it inside that work area.
    void Centre();

    // RejectControlText with the text of string textId.
    void RejectControlText(int controlId, UINT textId);

    UINT templateId_;
    HWND parent_;
    HWND window_ = nullptr;
    bool defaultRequested_ = false;
    bool rejecting_ = false;
    bool ending_ = false;
    INT_PTR result_ = -1;
};
