#include "app/run.h"

#include "core/catalogue.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/side_work.h"
#include "install/install_product.h"
#include "install/staging.h"
#include "platform/setup_log.h"
#include "remove/certificates.h"
#include "remove/companion_kits.h"
#include "remove/older_editions.h"
#include "remove/process_guard.h"
#include "remove/self_removal.h"
#include "remove/uninstall.h"

namespace {

const char kDaemonService[] = "GdcaTLKDaemon";
const unsigned kToolCloseCommand = 32772;

// The bar is light at its top and bottom edges and deep blue in the middle.
const COLORREF kBarLight = 0xFDFDF0;  // RGB(240, 253, 253)
const COLORREF kBarDeep = 0xCE8D43;   // RGB(67, 141, 206)

}  // namespace

bool RunController::Interactive() const {
    return windowed_ && State().runMode == RunMode::Interactive;
}

RunController::RunController(WizardView& view, bool windowed) : view_(view), windowed_(windowed) {
    progressTicking_ = 0;
    progressTarget_ = 0;
    progressPosition_ = 0;
}

void RunController::OnInstallClicked() {
    if (finished_) {
        view_.EndWizard(IDOK);
        return;
    }
    if (!CheckRunningBrowsers(State().runMode == RunMode::FullSilent)) {
        if (!Interactive())
            view_.EndWizard(IDCANCEL);
        return;
    }
    if (Interactive()) {
        view_.SetCloseBoxLocked(true);
        view_.EnableControl(kActionButton, false);
        view_.EnableControl(kCancelButton, false);
        runThreadActive_ = true;
        if (!os::BeginThread(&RunController::RunThreadProc, this)) {
            runThreadActive_ = false;
            setup_log::Line("the run thread could not be started");
            os::ShowMessageDefault(Msg(Text::MsgUnknownError), MB_ICONERROR);
            view_.SetCloseBoxLocked(false);
            view_.EnableControl(kActionButton, true);
            view_.EnableControl(kCancelButton, true);
        }
        return;
    }
    RunSetup();
}

DWORD WINAPI RunController::RunThreadProc(LPVOID controller) {
    if (!controller) {
        os::ShowMessageDefault(Msg(Text::MsgUnknownError), MB_ICONERROR);
        return static_cast<DWORD>(-1);
    }
    RunController* run = static_cast<RunController*>(controller);
    const int result = run->RunSetup();
    run->runThreadActive_ = false;  // the last touch of the controller
    return static_cast<DWORD>(result);
}

void RunController::WaitForRunThread(DWORD maxMs) {
    for (DWORD waited = 0; runThreadActive_ && waited < maxMs; waited += 10)
        os::Sleep(10);
}

int RunController::RunSetup() {
    const bool removal = State().uninstallMode;
    setup_log::Line("%s run started", removal ? "removal" : "installation");
    view_.PlaceStatusText(false, true);
    CloseProductTools();
    progressTarget_ = 1;
    progressPosition_ = 1;
    view_.SetProgressColours(kBarLight, kBarDeep, kBarDeep, kBarLight);
    view_.SetProgressPos(progressPosition_);
    view_.ShowControl(kProgressBar, true);
    view_.ShowControl(kStatusText, false);
    view_.SetControlText(kStatusText,
                         Msg(removal ? Text::StatusUninstalling : Text::StatusInstalling));
    view_.ShowControl(kStatusText, true);

    if (removal) {
        RunRemoval();
    } else {
        RunInstallation();
    }
    // What the steps left to side threads (program starts, shortcuts) is
    // done before the wizard shows the run as finished. Without a wizard it
    // is waited for once the work folder is gone (RunWithoutWizard).
    if (Interactive())
        FinishSideWork();

    view_.ShowControl(kProgressBar, false);
    view_.SetControlText(kActionButton, Msg(Text::ButtonFinish));
    view_.ShowControl(kStatusText, false);
    view_.SetControlText(kStatusText,
                         Msg(removal ? Text::StatusUninstallDone : Text::StatusInstallDone));
    view_.ShowControl(kStatusText, true);
    run_outcome::NoteRunCompleted();
    if (removal) {
        setup_log::Step step("LaunchSelfRemoval");
        LaunchSelfRemoval();
    }
    setup_log::Line("%s run finished", removal ? "removal" : "installation");
    // The status text is placed and `finished` set before the action button
    // and the close box are given back, so that a press on either meets a
    // finished wizard: a press in between would start a second run, or close
    // the wizard under the run's last calls.
    view_.PlaceStatusText(true, false);
    finished_ = true;
    view_.EnableControl(kActionButton, true);
    if (!Interactive()) {
        view_.EndWizard(IDOK);
    } else {
        view_.SetCloseBoxLocked(false);
    }
    return 0;
}

void RunController::RunInstallation() {
    AddProgressBudget(25, 250);
    bool daemonStoppedHere = false;
    {
        setup_log::Step step("StopDaemonService");
        StopDaemonService(nullptr, &daemonStoppedHere);
    }
    bool staged;
    {
        setup_log::Step step("StageWorkFolder");
        staged = StageWorkFolder();
    }
    FinishProgressBudget();
    if (!staged) {
        // Nothing is placed from a payload that is not whole and this run's
        // own: the machine stays as it was found.
        run_outcome::NoteRunStopped("the payload could not be staged: " + StagingFailure());
        RemoveWorkFolder();
        if (daemonStoppedHere)
            RestartDaemonService();
        return;
    }
    {
        setup_log::Step step("StopProductPrograms");
        StopProductPrograms();
    }
    AddProgressBudget(25, 250);
    {
        setup_log::Step step("RunCompanionUninstallers(true)");
        RunCompanionUninstallers(true);
    }
    {
        setup_log::Step step("RunCompanionSetups");
        RunCompanionSetups();
    }
    FinishProgressBudget();
    AddProgressBudget(2, 80);
    {
        setup_log::Step step("RemoveProductCertificates");
        RemoveProductCertificates();
    }
    FinishProgressBudget();
    AddProgressBudget(25, 150);
    {
        setup_log::Step step("InstallProduct");
        InstallProduct();
    }
    FinishProgressBudget();
    AddProgressBudget(20, 250);
    {
        setup_log::Step step("RunGdcaKit(true)");
        RunGdcaKit(true);
    }
    FinishProgressBudget();
}

void RunController::RunRemoval() {
    AddProgressBudget(54, 150);
    {
        setup_log::Step step("StopDaemonService");
        StopDaemonService(nullptr);
    }
    {
        setup_log::Step step("UninstallProduct");
        UninstallProduct();
    }
    FinishProgressBudget();
    AddProgressBudget(4, 40);
    {
        setup_log::Step step("RemoveProductCertificates");
        RemoveProductCertificates();
    }
    FinishProgressBudget();
    AddProgressBudget(30, 120);
    {
        setup_log::Step step("RunCompanionUninstallers(true)");
        RunCompanionUninstallers(true);
    }
    {
        setup_log::Step step("RunCompanionUninstallers(false)");
        RunCompanionUninstallers(false);
    }
    FinishProgressBudget();
    AddProgressBudget(10, 120);
    {
        setup_log::Step step("RunGdcaKit(false)");
        RunGdcaKit(false);
    }
    FinishProgressBudget();
}

void RunController::AddProgressBudget(int points, UINT periodMs) {
    if (!Interactive() || points == 0 || periodMs == 0)
        return;
    view_.StopTimer(kProgressTimer);
    progressTicking_.exchange(0);
    progressTarget_.fetch_add(points);
    progressTicking_.exchange(1);
    view_.StartTimer(kProgressTimer, periodMs);
}

void RunController::OnProgressTimer(UINT_PTR timerId) {
    if (timerId != kProgressTimer || !Interactive() || !progressTicking_)
        return;
    if (progressPosition_ < progressTarget_) {
        view_.SetProgressPos(progressPosition_);
        progressPosition_.fetch_add(1);
    } else {
        view_.StopTimer(kProgressTimer);
    }
}

void RunController::FinishProgressBudget() {
    if (!Interactive())
        return;
    // The timer is stopped first so that a timer message already queued
    // finds the ticking flag clear and does not move the bar meanwhile.
    view_.StopTimer(kProgressTimer);
    progressTicking_.exchange(0);
    if (progressPosition_ >= progressTarget_)
        return;
    for (;;) {
        view_.SetProgressPos(progressPosition_);
        os::Sleep(50);
        const int target = progressTarget_;
        if (progressPosition_ == target)
            return;
        int next = progressPosition_.fetch_add(2) + 2;
        if (next > target)
            progressPosition_.exchange(target);
    }
}

void RunController::OnCancelClicked() {
    view_.EndWizard(IDCANCEL);
}

void RunController::OnWizardDestroy() {
    if (State().uninstallMode)
        return;
    RemoveWorkFolder();
}

namespace {

// The wizard of a run that shows none: nothing to move or show, only the
// ending to keep.
class NoWindowView : public WizardView {
  public:
    void StartTimer(UINT_PTR, UINT) override {}
    void StopTimer(UINT_PTR) override {}
    void PlaceStatusText(bool, bool) override {}
    void SetCloseBoxLocked(bool) override {}
    void ShowControl(int, bool) override {}
    void EnableControl(int, bool) override {}
    void SetControlText(int, const char*) override {}
    void SetProgressColours(COLORREF, COLORREF, COLORREF, COLORREF) override {}
    void SetProgressPos(int) override {}
    void EndWizard(int result) override { ending = result; }

    int ending = IDCANCEL;
};

}  // namespace

void FinishSideWork() {
    if (!side_work::Pending())
        return;
    setup_log::Step step("FinishSideWork");
    side_work::Finish();
}

int RunWithoutWizard() {
    NoWindowView view;
    RunController run(view, false);
    run.OnInstallClicked();
    run.OnWizardDestroy();
    FinishSideWork();
    return view.ending;
}

bool StopDaemonService(SC_HANDLE serviceManager, bool* stoppedHere) {
    if (stoppedHere)
        *stoppedHere = false;
    SC_HANDLE manager = serviceManager;
    if (!manager) {
        manager = os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager)
            return false;
    }
    bool stopped = false;
    SC_HANDLE service =
        os::OpenServiceA(manager, kDaemonService, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (service) {
        SERVICE_STATUS status = {};
        if (os::ControlService(service, SERVICE_CONTROL_STOP, &status) && stoppedHere)
            *stoppedHere = true;
        os::Sleep(150);
        status = SERVICE_STATUS{};
        stopped = os::QueryServiceStatus(service, &status) &&
                  (status.dwCurrentState == SERVICE_STOPPED ||
                   status.dwCurrentState == SERVICE_STOP_PENDING);
        setup_log::Line("service %s %s", kDaemonService, stopped ? "stopped" : "did not stop");
        os::CloseServiceHandle(service);
    }
    if (!serviceManager)
        os::CloseServiceHandle(manager);
    return stopped;
}

void RestartDaemonService() {
    SC_HANDLE manager = os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return;
    SC_HANDLE service = os::OpenServiceA(manager, kDaemonService, SERVICE_START);
    if (service) {
        const bool started = os::StartServiceA(service, 0, nullptr) != FALSE;
        setup_log::Line("service %s %s", kDaemonService,
                        started ? "started again" : "could not be started again");
        os::CloseServiceHandle(service);
    }
    os::CloseServiceHandle(manager);
}

void CloseProductTools() {
    const Text titles[] = {Text::TitlePlainShortcut, Text::Title, Text::TitleHtpn};
    for (Text title : titles)
        CloseToolWindow(Msg(title), kToolCloseCommand);
}
