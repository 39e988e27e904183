#pragma once
// The progress dialog of Sundrix.exe: shown modally while a run's worker
// thread divides, it polls the engine's progress record every 100 ms, shows
// the megabytes done on its bar and ends itself when the run is over. Its
// cancel button, Esc and the close command ask the user to confirm, then
// raise the engine's cancel flag. It never waits for the worker: the caller
// joins the worker after DoModal has returned.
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
    // IDOK when the run is done, or IDCANCEL when its cancel flag is set.
    // Another timer's tick gets the default handling.
    void OnTimer(UINT_PTR timerId);

    // Asks whether to cancel, with No as the default answer; on Yes raises
    // the cancel flag and ends the dialog with IDCANCEL; on No the run goes on.
    void OnBnClickedCancel();

    // Ends the dialog with result after stopping the timer.
    void EndWith(INT_PTR result);

    const JobThread& m_worker;
    ProgressTick m_tick;
    UINT_PTR m_timerId = 101;
};
