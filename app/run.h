// The run: the one pass that installs or removes the product, started from
// the wizard's action button. It calls every step in a fixed order, never
// looks at their results, and drives the wizard from its confirm look through
// the running look to the finished look. In interactive mode it runs on a
// worker thread and the bar moves on the wizard's timer, budgeted per step;
// in the silent modes it runs on the start-up thread and closes the wizard.
#pragma once

#include <atomic>

#include "platform/os.h"

// What the run needs of the wizard: its looks, its bar and its ending. Every
// call may come from the run thread; the view carries each out on the
// wizard's own thread (a window's timer belongs to that thread).
class WizardView {
  public:
    virtual ~WizardView() = default;
    // The bar's timer: the view calls RunController::OnProgressTimer once a
    // period until it is stopped.
    virtual void StartProgressTimer(UINT periodMs) = 0;
    virtual void StopProgressTimer() = 0;
    // An interactive run starts on its own thread: the action and Cancel
    // buttons take no press and the close box is locked; with `false` they
    // are given back (the run could not start).
    virtual void HoldForRun(bool hold) = 0;
    // The running look: the status text at its home saying `status`, the bar
    // shown at `position` in the run's colours.
    virtual void ShowRunning(const char* status, int position) = 0;
    virtual void ShowProgress(int position) = 0;
    // The finished look: the bar hidden, the action button captioned
    // `finish`, the status text saying `status`.
    virtual void ShowFinished(const char* status, const char* finish) = 0;
    // The finished look settled: the status text below its home again.
    virtual void SettleFinished() = 0;
    // The action button back, with the focus (Enter presses it); in an
    // interactive run the close box too.
    virtual void GiveBackAction(bool closeBox) = 0;
    // Ends the modal wizard with IDOK or IDCANCEL.
    virtual void EndWizard(int result) = 0;
};

class RunController {
  public:
    // `windowed`: the view is the wizard's window, which an interactive run
    // keeps alive on its own thread while the run works on another. A run
    // without a window (silent modes, a plan) works on the calling thread.
    explicit RunController(WizardView& view, bool windowed = true);

    // Handler of the action button; also called by the wizard's
    // initialisation in the silent modes.
    void OnInstallClicked();
    void OnCancelClicked();
    // The bar's timer of the wizard (the caller passes the message on
    // afterwards).
    void OnProgressTimer();
    // WM_DESTROY of the wizard: removes the work folder of an installation
    // (an interactive run removed it before its finished page).
    void OnWizardDestroy();
    // Clears `finished`, at the wizard's initialisation.
    void ResetFinished() { finished_ = false; }

    int RunSetup();
    static DWORD WINAPI RunThreadProc(LPVOID controller);

    void AddProgressBudget(int points, UINT periodMs);
    void FinishProgressBudget();

    // Waits (at most maxMs) until a run thread started here has made its
    // last call on the view; the view may be destroyed afterwards.
    void WaitForRunThread(DWORD maxMs);

    bool finished() const { return finished_; }
    int progressTarget() const { return progressTarget_; }
    int progressPosition() const { return progressPosition_; }

  private:
    // The steps of an installation or a removal, row by row with the bar's
    // budgets, until the last or until a step ends the run.
    void RunTable(bool removal);
    // An interactive run in the wizard's window: the run thread, the bar.
    bool Interactive() const;

    WizardView& view_;
    const bool windowed_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> runThreadActive_{false};
    // Shared by the run thread and the wizard's thread.
    std::atomic<int> progressTarget_{0};
    std::atomic<int> progressPosition_{0};
    std::atomic<int> progressTicking_{0};
};

// The run of the silent modes: the same steps in the same order on the
// calling thread, with no window at all, so that it needs no desktop (a
// service's session, a deployment tool running as SYSTEM). Answers the
// ending the wizard would have had: IDOK after the run, IDCANCEL when the
// browser guard stopped it before the run.
int RunWithoutWizard();

// Waits for the work the run's steps left to side threads, as a step of the
// log ("FinishSideWork") when there is any.
void FinishSideWork();
