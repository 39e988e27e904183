#pragma once
// Exchange between a dialog's controls and its fields, in one direction per
// UpdateData. The first field whose control holds unacceptable text fails
// the exchange; the calls for later fields then do nothing.
#include <string>

#include "base/WindowsSupport.h"

class DialogBase;

class DataExchange {
public:
    // An exchange for dialog: controls to fields when saveAndValidate.
    DataExchange(DialogBase& dialog, bool saveAndValidate) : dialog_(dialog), saveAndValidate_(saveAndValidate) {}

    // An edit and a signed integer in decimal. Text that is not exactly one
    // integer of that range is rejected with the integer prompt.
    void Text(int controlId, int& value);

    // An edit and a string, taken whole.
    void Text(int controlId, std::wstring& value);

    // A check box and a BOOL (checked is TRUE).
    void Check(int controlId, BOOL& value);

    // Whether this exchange reads the controls into the fields.
    bool Saving() const { return saveAndValidate_; }

    // Whether a control's text was rejected.
    bool Failed() const { return failed_; }

private:
    DialogBase& dialog_;
    const bool saveAndValidate_;
    bool failed_ = false;
};

// Reads a signed decimal integer: optional blanks (spaces, tabs), optional
// sign, digits, optional blanks, nothing else. Returns false, leaving value
// alone, for any other text and for a number outside the range of int.
bool ParseInteger(const std::wstring& text, int& value);

// The whole text of a window or control.
std::wstring WindowText(HWND window);
