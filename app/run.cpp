#include "app/run.h"

#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/daemon_service.h"
#include "core/processes.h"
#include "core/run_step.h"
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

namespace {}  // namespace

bool RunController::Interactive() const {
    return windowed_ && Facts().runMode == RunMode::Interactive;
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
    if (!CheckRunningBrowsers(Facts().runMode == RunMode::FullSilent)) {
        if (!Interactive())
            view_.EndWizard(IDCANCEL);
        return;
    }
    if (Interactive()) {
        view_.HoldForRun(true);
        runThreadActive_ = true;
        if (!os::BeginThread(&RunController::RunThreadProc, this)) {
            runThreadActive_ = false;
            setup_log::Line("the run thread could not be started");
            os::ShowMessageDefault(Msg(Text::MsgUnknownError), MB_ICONERROR);
            view_.HoldForRun(false);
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
    const bool removal = Facts().uninstallMode;
    setup_log::Line("%s run started", removal ? "removal" : "installation");
    CloseProductTools();
    progressTarget_ = 1;
    progressPosition_ = 1;
    view_.ShowRunning(Msg(removal ? Text::StatusUninstalling : Text::StatusInstalling),
                      progressPosition_);

    RunTable(removal);
    // The finished page tells the run's outcome, so whatever may still note
    // a failure or a restart is done before it: the work folder's removal
    // (the wizard's end then finds it done) and the work the steps left to
    // side threads (program starts, shortcuts). Without a wizard nobody reads
    // the page: the work folder goes when the wizard would close, and the
    // side work is waited for after it (RunWithoutWizard).
    if (Interactive()) {
        if (!removal)
            RemoveWorkFolder();
        FinishSideWork();
    }

    const std::string status = FinishedStatus(CompletedRunExitCode(), removal, setup_log::Path());
    view_.ShowFinished(status.c_str(), Msg(Text::ButtonFinish));
    run_outcome::NoteRunCompleted();
    // An uninstaller kept for running the removal again stays where it is.
    if (removal && !UninstallerKept()) {
        RunStep step("LaunchSelfRemoval");
        LaunchSelfRemoval();
    }
    setup_log::Line("%s run finished", removal ? "removal" : "installation");
    // The status text is placed and `finished` set before the action button
    // and the close box are given back, so that a press on either meets a
    // finished wizard: a press in between would start a second run, or close
    // the wizard under the run's last calls.
    view_.SettleFinished();
    finished_ = true;
    view_.GiveBackAction(Interactive());
    if (!Interactive())
        view_.EndWizard(IDOK);
    return 0;
}

namespace {

// What the steps of one run share: the run's settled facts, and what a
// step leaves for a later one.
struct RunContext {
    explicit RunContext(const SetupState& settled) : facts(settled) {}
    const SetupState& facts;
    bool daemonStoppedHere = false;
};

// A step of the run: its name in the log (and in a plan), and its call;
// false ends the run there.
struct Step {
    const char* name;
    bool (*call)(RunContext& run);
};

// A row of the run's table: the bar's budget while its steps run (points at
// one per period; none for 0 points), and the steps.
struct Row {
    int points;
    UINT periodMs;
    std::vector<Step> steps;
};

bool StopDaemon(RunContext& run) {
    StopDaemonService(nullptr, &run.daemonStoppedHere);
    return true;
}

bool Stage(RunContext& run) {
    if (StageWorkFolder())
        return true;
    // Nothing is placed from a payload that is not whole and this run's own:
    // the machine stays as it was found.
    run_outcome::NoteRunStopped("the payload could not be staged: " + StagingFailure());
    RemoveWorkFolder();
    if (run.daemonStoppedHere)
        RestartDaemonService();
    return false;
}

template <bool (*call)()>
bool Call(RunContext&) {
    call();
    return true;
}

template <void (*call)()>
bool Do(RunContext&) {
    call();
    return true;
}

template <void (*call)(bool), bool argument>
bool With(RunContext&) {
    call(argument);
    return true;
}

// A step that works from the run's facts.
template <void (*call)(const SetupState&)>
bool WithFacts(RunContext& run) {
    call(run.facts);
    return true;
}

// The steps of an installation and of a removal, in their order, with the
// bar's budget of each row.
const std::vector<Row>& InstallationTable() {
    static const std::vector<Row> table = {
        {25, 250, {{"StopDaemonService", StopDaemon}, {"StageWorkFolder", Stage}}},
        {0, 0, {{"StopProductPrograms", Call<StopProductPrograms>}}},
        {25,
         250,
         {{"RunCompanionUninstallers(true)", With<RunCompanionUninstallers, true>},
          {"RunCompanionSetups", Do<RunCompanionSetups>}}},
        {2, 80, {{"RemoveProductCertificates", Do<RemoveProductCertificates>}}},
        {25, 150, {{"InstallProduct", WithFacts<InstallProduct>}}},
        {20, 250, {{"RunGdcaKit(true)", With<RunGdcaKit, true>}}},
    };
    return table;
}

const std::vector<Row>& RemovalTable() {
    static const std::vector<Row> table = {
        {54,
         150,
         {{"StopDaemonService", StopDaemon}, {"UninstallProduct", WithFacts<UninstallProduct>}}},
        {4, 40, {{"RemoveProductCertificates", Do<RemoveProductCertificates>}}},
        {30,
         120,
         {{"RunCompanionUninstallers(true)", With<RunCompanionUninstallers, true>},
          {"RunCompanionUninstallers(false)", With<RunCompanionUninstallers, false>}}},
        {10, 120, {{"RunGdcaKit(false)", With<RunGdcaKit, false>}}},
        // Until the last step the uninstall entry names an uninstaller that
        // is there: a removal stopped before it can be run again.
        {0, 0, {{"RemoveUninstaller", WithFacts<RemoveUninstaller>}}},
    };
    return table;
}

}  // namespace

void RunController::RunTable(bool removal) {
    RunContext run(Facts());
    for (const Row& row : removal ? RemovalTable() : InstallationTable()) {
        AddProgressBudget(row.points, row.periodMs);
        bool goOn = true;
        for (const Step& step : row.steps) {
            RunStep logged(step.name);
            goOn = step.call(run);
            if (!goOn)
                break;
        }
        FinishProgressBudget();
        if (!goOn)
            return;
    }
}

void RunController::AddProgressBudget(int points, UINT periodMs) {
    if (!Interactive() || points == 0 || periodMs == 0)
        return;
    view_.StopProgressTimer();
    progressTicking_.exchange(0);
    progressTarget_.fetch_add(points);
    progressTicking_.exchange(1);
    view_.StartProgressTimer(periodMs);
}

void RunController::OnProgressTimer() {
    if (!Interactive() || !progressTicking_)
        return;
    if (progressPosition_ < progressTarget_) {
        view_.ShowProgress(progressPosition_);
        progressPosition_.fetch_add(1);
    } else {
        view_.StopProgressTimer();
    }
}

void RunController::FinishProgressBudget() {
    if (!Interactive())
        return;
    // The timer is stopped first so that a timer message already queued
    // finds the ticking flag clear and does not move the bar meanwhile.
    view_.StopProgressTimer();
    progressTicking_.exchange(0);
    if (progressPosition_ >= progressTarget_)
        return;
    for (;;) {
        view_.ShowProgress(progressPosition_);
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
    if (Facts().uninstallMode)
        return;
    RemoveWorkFolder();
}

namespace {

// The wizard of a run that shows none: nothing to move or show, only the
// ending to keep.
class NoWindowView : public WizardView {
  public:
    void StartProgressTimer(UINT) override {}
    void StopProgressTimer() override {}
    void HoldForRun(bool) override {}
    void ShowRunning(const char*, int) override {}
    void ShowProgress(int) override {}
    void ShowFinished(const char*, const char*) override {}
    void SettleFinished() override {}
    void GiveBackAction(bool) override {}
    void EndWizard(int result) override { ending = result; }

    int ending = IDCANCEL;
};

}  // namespace

void FinishSideWork() {
    if (!side_work::Pending())
        return;
    RunStep step("FinishSideWork");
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
