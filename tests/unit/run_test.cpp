// The run: its looks, the order of its steps, and the progress budget on the
// simulated clock (the wizard's timer fires as the clock passes).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/daemon_service.h"
#include "core/processes.h"
#include "app/run.h"
#include "core/run_outcome.h"
#include "install/payload.h"
#include "install/staging.h"
#include "platform/setup_log.h"
#include "tests/machine/machine.h"
#include "tests/unit/fake_wizard.h"
#include "tests/unit/setup_fixture.h"

namespace {

using run_test::FakeWizard;

class RunTest : public setup_test::SetupTest {
  protected:
    // The run's steps write the log; the tests read it from the machine.
    RunTest() { setup_log::Begin("", machine.tempPath, "run test"); }

    std::string WorkFile(const char* name) { return setup_test::FirstWorkFolder(machine) + name; }
};

// The run's steps in the order the log saw them start.
std::vector<std::string> StartedSteps(const sim::Machine& machine) {
    std::vector<std::string> steps;
    for (const std::string& line : machine.logLines) {
        size_t at = line.find("step ");
        if (at != std::string::npos && line.find(": start") != std::string::npos) {
            steps.push_back(line.substr(at + 5, line.find(':', at) - at - 5));
        }
    }
    return steps;
}

std::vector<int> Climb(int from, int to) {
    std::vector<int> values;
    for (int v = from; v < to; v += 2)
        values.push_back(v);
    values.push_back(to);
    return values;
}

TEST_F(RunTest, InteractiveInstallationClimbsByTwoToEachEarnedTarget) {
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();

    // Steps that return at once: the bar climbs by 2 every 50 ms to each
    // step's target, 1 → 26 → 51 → 53 → 78 → 98, and never shows 100.
    std::vector<int> expected = Climb(1, 26);
    for (auto [from, to] : {std::pair{26, 51}, {51, 53}, {53, 78}, {78, 98}}) {
        std::vector<int> part = Climb(from, to);
        expected.insert(expected.end(), part.begin() + 1, part.end());
    }
    EXPECT_EQ(wizard.positions, expected);
    EXPECT_EQ(wizard.run.progressTarget(), 98);
    // Each climbing position is shown for 50 ms.
    EXPECT_EQ(machine.nowMs, 50u * (expected.size() + 4));
}

TEST_F(RunTest, InteractiveRemovalEndsAtNinetyNine) {
    State().uninstallMode = true;
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();
    ASSERT_FALSE(wizard.positions.empty());
    EXPECT_EQ(wizard.positions.back(), 99);
    EXPECT_EQ(wizard.run.progressTarget(), 99);
}

TEST_F(RunTest, StepThatOutlastsItsBudgetWaitsOneBelowItsTarget) {
    // The CFCA setup runs for 10 s, longer than its row's 25 × 250 ms.
    sim::ProgramBehaviour slow;
    slow.durationMs = 10000;
    machine.programs[WorkFile("CFCASetup_LC_x64.exe")] = slow;
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();

    // The timer moves the bar one position per 250 ms from 26, showing the
    // position before each increment: it stops at 50 while the target is 51,
    // and the next budget continues from there.
    std::vector<int> around;
    auto at = std::find(wizard.positions.begin(), wizard.positions.end(), 27);
    ASSERT_NE(at, wizard.positions.end());
    around.assign(at - 1, at + 27);
    std::vector<int> expected;
    for (int v = 26; v <= 51; ++v)
        expected.push_back(v);
    expected.push_back(53);
    expected.push_back(55);
    EXPECT_EQ(around, expected);
}

TEST_F(RunTest, InteractiveLooksFromConfirmToFinished) {
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();

    // Running look: close box locked and both buttons held for the run.
    ASSERT_GE(wizard.lockHistory.size(), 2u);
    EXPECT_TRUE(wizard.lockHistory.front());
    EXPECT_EQ(wizard.positions.front(), 1);
    // Finished look.
    EXPECT_EQ(wizard.look, "finished");
    EXPECT_FALSE(wizard.closeBoxLocked);
    EXPECT_FALSE(wizard.barShown);
    EXPECT_EQ(wizard.status, "Install wizard has finished, please exit! ");
    EXPECT_EQ(wizard.actionCaption, "Finish");
    EXPECT_TRUE(wizard.actionEnabled);
    EXPECT_FALSE(wizard.cancelEnabled);
    EXPECT_FALSE(wizard.statusRaised);  // 20 pixels below its home again
    EXPECT_TRUE(wizard.run.finished());
    EXPECT_TRUE(wizard.ended.empty());

    // The button and the close box come back only once the wizard is
    // finished, so neither can meet a run that is still closing.
    EXPECT_TRUE(wizard.finishedWhenActionEnabled);
    EXPECT_TRUE(wizard.lockedWhenActionEnabled);
    EXPECT_FALSE(wizard.lockHistory.back());

    // The action button now closes the wizard, without a second run.
    size_t launches = machine.launches.size();
    wizard.run.OnInstallClicked();
    EXPECT_EQ(wizard.ended, std::vector<int>{IDOK});
    EXPECT_EQ(machine.launches.size(), launches);
}

TEST_F(RunTest, SilentModesSetNoTimerAndCloseTheWizardThemselves) {
    for (RunMode mode : {RunMode::Silent, RunMode::FullSilent}) {
        State().runMode = mode;
        FakeWizard wizard(machine);
        DWORD before = machine.nowMs;
        wizard.run.OnInstallClicked();
        EXPECT_EQ(wizard.positions, std::vector<int>{1});
        EXPECT_TRUE(machine.timers.empty());
        EXPECT_EQ(machine.nowMs, before);
        EXPECT_EQ(wizard.ended, std::vector<int>{IDOK});
        EXPECT_TRUE(run_outcome::RunCompleted());
    }
}

TEST_F(RunTest, BrowserRefusalKeepsTheConfirmPageOrCancelsSilently) {
    machine.AddProcess("firefox.exe");
    {
        machine.answers.push_back(IDNO);
        FakeWizard wizard(machine);
        wizard.run.OnInstallClicked();
        EXPECT_TRUE(wizard.ended.empty());
        EXPECT_TRUE(wizard.positions.empty());
        EXPECT_TRUE(wizard.lockHistory.empty());
        EXPECT_FALSE(run_outcome::RunCompleted());
    }
    {
        State().runMode = RunMode::Silent;
        machine.answers.push_back(IDNO);
        FakeWizard wizard(machine);
        wizard.run.OnInstallClicked();
        EXPECT_EQ(wizard.ended, std::vector<int>{IDCANCEL});
        EXPECT_TRUE(wizard.positions.empty());
    }
}

TEST_F(RunTest, InstallationCallsItsStepsInOrder) {
    State().runMode = RunMode::FullSilent;
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();
    std::vector<std::string> steps = StartedSteps(machine);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "StopDaemonService", "StageWorkFolder", "StopProductPrograms",
                         "RunCompanionUninstallers(true)", "RunCompanionSetups",
                         "RemoveProductCertificates", "InstallProduct", "RunGdcaKit(true)"}));
}

TEST_F(RunTest, RemovalCallsItsStepsInOrderAndHandsOverItsOwnFile) {
    State().runMode = RunMode::FullSilent;
    State().uninstallMode = true;
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();
    std::vector<std::string> steps = StartedSteps(machine);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "StopDaemonService", "UninstallProduct", "RemoveProductCertificates",
                         "RunCompanionUninstallers(true)", "RunCompanionUninstallers(false)",
                         "RunGdcaKit(false)", "RemoveUninstaller", "LaunchSelfRemoval"}));
    ASSERT_FALSE(machine.launches.empty());
    EXPECT_NE(machine.launches.back().commandLine.find("_TraceWipe@16"), std::string::npos);
}

TEST_F(RunTest, DaemonServiceIsStoppedAtTheStartOfEachRun) {
    sim::Service& service = machine.services["GdcaTLKDaemon"];
    State().runMode = RunMode::FullSilent;
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();
    EXPECT_EQ(service.stopRequests, 1);
    EXPECT_EQ(service.state, static_cast<DWORD>(SERVICE_STOPPED));
}

struct ServiceCase {
    const char* name;
    bool installed;
    bool acceptsStop;
    bool stopsAtOnce;
    bool managerFails;
    bool expected;
};

class StopDaemonTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(StopDaemonTest, AnswersWhetherTheServiceIsStoppedOrStopping) {
    sim::Machine machine;
    const ServiceCase& c = GetParam();
    if (c.installed) {
        machine.services["GdcaTLKDaemon"].acceptsStop = c.acceptsStop;
        machine.services["GdcaTLKDaemon"].stopsAtOnce = c.stopsAtOnce;
    }
    machine.serviceManagerFails = c.managerFails;
    EXPECT_EQ(StopDaemonService(nullptr), c.expected) << c.name;
    EXPECT_EQ(machine.nowMs, c.installed && !c.managerFails ? 150u : 0u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Services, StopDaemonTest,
    ::testing::Values(ServiceCase{"stops at once", true, true, true, false, true},
                      ServiceCase{"stop pending", true, true, false, false, true},
                      ServiceCase{"refuses to stop", true, false, true, false, false},
                      ServiceCase{"not installed", false, true, true, false, false},
                      ServiceCase{"no service manager", true, true, true, true, false}));

TEST_F(RunTest, ToolWindowsOfTheThreeTitlesGetTheCloseCommand) {
    sim::Window& plain = machine.AddWindow("RUZadevo Dur Azavozo Rozu");
    sim::Window& edition = machine.AddWindow("RUZadevo Dur Azavozo Rozu - ES(VL)");
    sim::Window& htpn = machine.AddWindow("RUZadevo Dur Azavozo Rozu - HTPN");
    sim::Window& other = machine.AddWindow("RUZadevo Dur Azavozo Rozu - ES(VL) ");
    CloseProductTools();
    for (sim::Window* window : {&plain, &edition, &htpn}) {
        ASSERT_EQ(window->received.size(), 1u) << window->title;
        EXPECT_EQ(window->received[0].message, static_cast<UINT>(WM_COMMAND));
        EXPECT_EQ(window->received[0].wParam, 32772u);
    }
    EXPECT_TRUE(other.received.empty());
}

TEST_F(RunTest, WorkFolderIsRemovedWhenTheWizardCloses) {
    {
        // Closed from the confirm page: nothing was staged, nothing removed
        // (a folder of the old name is nobody's business of this run).
        FakeWizard wizard(machine);
        machine.AddFolder(machine.tempPath + "DUDiReza");
        wizard.run.OnWizardDestroy();
        EXPECT_TRUE(machine.Exists(machine.tempPath + "DUDiReza"));
    }
    State().runMode = RunMode::FullSilent;
    FakeWizard wizard(machine);
    wizard.run.OnInstallClicked();
    ASSERT_TRUE(machine.Exists(WorkFile("TLKUp.exe")));
    wizard.run.OnWizardDestroy();
    EXPECT_FALSE(machine.Exists(setup_test::FirstWorkFolder(machine)));
    EXPECT_TRUE(machine.Exists(machine.tempPath + "DUDiReza"));
}

TEST_F(RunTest, RunThreadWithoutAWizardReportsAnUnknownError) {
    EXPECT_EQ(RunController::RunThreadProc(nullptr), static_cast<DWORD>(-1));
    ASSERT_EQ(machine.prompts.size(), 1u);
    EXPECT_EQ(machine.prompts[0].text, "Unknown error! Please try again");
    EXPECT_EQ(machine.prompts[0].style, 0x10u);
}

}  // namespace
