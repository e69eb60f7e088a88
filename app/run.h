// The run: the one pass that installs or removes the product, started from
// the wizard's action button. It calls every step in a fixed order, never
// looks at their results, and drives the wizard from its confirm look through
// the running look to the finished look. In interactive mode it runs on a
// worker thread and the bar moves on the wizard's timer, budgeted per step;
// in the silent modes it runs on the start-up thread and closes the wizard.
#pragma once

#include <atomic>

#include "platform/os.h"

// Controls of the wizard that the run uses.
enum WizardControl : int {
    kStatusText = 1012,
    kActionButton = 1014,
    kCancelButton = 1015,
    kProgressBar = 1018,
};

const UINT_PTR kProgressTimer = 1;

// What the run needs of the wizard window. Every call may come from the run
// thread; implementations act through window calls that the wizard's own
// thread carries out.
class WizardView {
  public:
    virtual ~WizardView() = default;
    // The progress timer of the wizard's window. A timer belongs to its
    // window's thread, so the view starts and stops it there.
    virtual void StartTimer(UINT_PTR id, UINT periodMs) = 0;
    virtual void StopTimer(UINT_PTR id) = 0;
    virtual void PlaceStatusText(bool remeasure, bool raised) = 0;
    virtual void SetCloseBoxLocked(bool locked) = 0;
    virtual void ShowControl(int id, bool show) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void SetControlText(int id, const char* text) = 0;
    virtual void SetProgressColours(COLORREF upperStart, COLORREF upperEnd, COLORREF lowerStart,
                                    COLORREF lowerEnd) = 0;
    virtual void SetProgressPos(int position) = 0;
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
    // WM_TIMER of the wizard (the caller passes the message on afterwards).
    void OnProgressTimer(UINT_PTR timerId);
    // WM_DESTROY of the wizard: removes the work folder of an installation.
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
