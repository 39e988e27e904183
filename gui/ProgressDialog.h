#pragma once
// The progress dialog of Sundrix.exe: shown modally while a run's worker
// thread divides, it polls the engine's progress record every 100 ms, shows
// the megabytes done on its bar and ends itself once the worker has
// finished, never before: the caller then joins a thread that has ended, so
// the window answers to the end of the run. Its cancel button, Esc and the
// close command ask the user to confirm, then raise the engine's cancel flag
// and leave the dialog open until the engine has stopped.
#include "gui/ProgressTick.h"
#include "gui/framework/DialogBase.h"

class JobThread;

class CProgressDlg : public DialogBase {
public:
    // The dialog of template 130, owned by the main window, watching the
    // run of worker (which must outlive the dialog's DoModal).
    explicit CProgressDlg(const JobThread& worker);

protected:
    // Makes the cancel button the default button and starts the 100 ms
    // timer; the bar keeps its default until the first tick.
    BOOL OnInitDialog() override;
    bool OnCommand(int controlId, int notifyCode) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

private:
    // One tick: shows the run's whole megabytes and ends the dialog with
    // IDOK once the worker has finished. Another timer's tick gets the
    // default handling.
    void OnTimer(UINT_PTR timerId);

    // Asks whether to cancel, with No as the default answer; on Yes raises
    // the cancel flag and disables the cancel button, and the dialog ends
    // when the engine has stopped; on No the run goes on. Once a cancel is
    // confirmed, nothing more is asked.
    void OnBnClickedCancel();

    // Ends the dialog with result after stopping the timer.
    void EndWith(INT_PTR result);

    const JobThread& m_worker;
    ProgressTick m_tick;
    UINT_PTR m_timerId = 101;
};
