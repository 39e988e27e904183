/*
 * Moves values between a dialog's controls and its variables: saveAndValidate_ true reads the
 * controls, false fills them. The first integer field that does not parse sets failed_, and each
 * later call then returns at once, leaving its variable as it was.
 */
#include "gui/framework/DataExchange.h"

#include <limits>

#include "gui/framework/DialogBase.h"
#include "gui/framework/Resources.h"

namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }
}  // namespace

// Writes value only on success, so a refused text leaves the caller's number alone.
bool ParseInteger(const std::wstring& text, int& value) {
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == L'+' || text[at] == L'-')) negative = text[at++] == L'-';
    const std::size_t digitsStart = at;
    // Accumulate the magnitude in 64 bits and stop as soon as it can no
    // longer fit, so any number of digits is safe.
    constexpr long long kLargestMagnitude = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9') {
        magnitude = magnitude * 10 + (text[at++] - L'0');
        // Tested after each digit: at most 2147483648 goes into the next step, so ten times that
        // plus 9 stays far inside 64 bits.
        if (magnitude > kLargestMagnitude) return false;
    }
    // Empty text, blanks or a sign alone end here.
    if (at == digitsStart) return false;
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at != text.size()) return false;
    // The magnitude 2147483648 fits only with a minus: "-2147483648" is accepted, "2147483648" is
    // not.
    if (!negative && magnitude == kLargestMagnitude) return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // One character more for the terminating null; the resize then trims to what was copied.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

void DataExchange::Text(int controlId, int& value) {
    if (failed_) return;
    HWND control = dialog_.Item(controlId);
    if (!saveAndValidate_) {
        SetWindowTextW(control, std::to_wstring(value).c_str());
    } else if (!ParseInteger(WindowText(control), value)) {
        failed_ = true;
        dialog_.RejectControlText(controlId, IDS_FRAMEWORK_ENTER_INTEGER);
    }
}

void DataExchange::Text(int controlId, std::wstring& value) {
    if (failed_) return;
    HWND control = dialog_.Item(controlId);
    if (saveAndValidate_) {
        value = WindowText(control);
    } else {
        SetWindowTextW(control, value.c_str());
    }
}

void DataExchange::Check(int controlId, BOOL& value) {
    if (failed_) return;
    HWND control = dialog_.Item(controlId);
    if (saveAndValidate_) {
        // A box in the indeterminate state also reads as FALSE.
        value = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? TRUE : FALSE;
    } else {
        SendMessageW(control, BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}
