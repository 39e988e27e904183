#include "gui/ProgressDialog.h"

#include <string>

#include <commctrl.h>

#include "engine/DivideProgress.h"
#include "gui/JobThread.h"
#include "gui/framework/AppBase.h"
#include "gui/framework/Resources.h"
#include "gui/resources/ResourceIds.h"

namespace {
constexpr UINT kTickMs = 100;
}  // namespace

CProgressDlg::CProgressDlg(const JobThread& worker)
    : DialogBase(IDD_PROGRESS_DIALOG), m_worker(worker), m_tick(worker.RunsCountedAtStart()) {}

BOOL CProgressDlg::OnInitDialog() {
    // The focused cancel button does not become the default button on every
    // platform (Wine leaves it plain), and Enter would then arrive as IDOK,
    // which this dialog ignores: make it the default, so Enter asks too.
    SendMessageW(Window(), DM_SETDEFID, IDCANCEL, 0);
    m_timerId = SetTimer(Window(), m_timerId, kTickMs, nullptr);
    return TRUE;
}

bool CProgressDlg::OnCommand(int controlId, int notifyCode) {
    switch (controlId) {
    case IDCANCEL:
        // The cancel button, Enter on it (the default button), Esc and the
        // close command all arrive here.
        if (notifyCode == BN_CLICKED) OnBnClickedCancel();
        return true;
    case IDOK:
        // The dialog has no OK button, and it may only be closed by hand
        // through the confirmation.
        return true;
    default:
        return DialogBase::OnCommand(controlId, notifyCode);
    }
}

bool CProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, INT_PTR&) {
    if (message != WM_TIMER) return false;
    OnTimer(static_cast<UINT_PTR>(wParam));
    return true;
}

void CProgressDlg::OnTimer(UINT_PTR timerId) {
    if (timerId != m_timerId) {
        Default();
        return;
    }
    const TickDecision tick = m_tick.Decide(g_divideProgress, m_worker.Finished());
    if (tick.showCounts) {
        HWND bar = Item(IDC_PROGRESS);
        if (tick.wideRange) {
            SendMessageW(bar, PBM_SETRANGE32, 0, tick.range);
        } else {
            SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, tick.range));
        }
        SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(tick.position), 0);
    }
    if (tick.raiseCancel) g_divideProgress.cancelRequested = true;
    if (tick.end) EndWith(IDOK);
}

void CProgressDlg::OnBnClickedCancel() {
    if (m_tick.CancelConfirmed()) return;  // Esc again while the engine stops
    std::wstring text;
    LoadText(IDS_CONFIRM_CANCEL, text);
    // No is the default: an Enter or Space typed ahead (the one that started
    // the run, a bouncing key) must not throw the run away. Ticks go on while
    // the question is open; one may end the dialog meanwhile, and it then
    // closes once the question is answered.
    constexpr UINT kQuestion = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    if (MessageBoxW(Window(), text.c_str(), CurrentApp()->Name().c_str(), kQuestion) != IDYES) return;
    g_divideProgress.cancelRequested = true;
    m_tick.NoteCancelConfirmed();
    // The dialog stays until the worker has stopped (the engine may be in
    // the middle of a write); the bar keeps showing what it does meanwhile.
    EnableWindow(Item(IDCANCEL), FALSE);
}

void CProgressDlg::EndWith(INT_PTR result) {
    KillTimer(Window(), m_timerId);
    EndDialog(result);
}
