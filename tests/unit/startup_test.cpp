// Start-up decisions on the simulated machine: run mode, 64-bit probe,
// rights, the single-instance mutex, uninstall mode and the watcher notice.
#include <gtest/gtest.h>

#include "core/catalogue.h"
#include "core/run_outcome.h"
#include "app/startup.h"
#include "core/run_request.h"
#include "platform/setup_log.h"
#include "tests/machine/machine.h"
#include "tests/unit/setup_fixture.h"

namespace {

// One row of the run-mode table: the raw command line the simulated machine reports, and the mode
// ReadRunRequest must derive from it.
struct RunModeCase {
    const wchar_t* commandLine;
    RunMode expected;
};

// A plain TestWithParam rather than StartupTest, because each case builds its own sim::Machine and
// ReadRunRequest only reads the command line.
class RunModeTest : public ::testing::TestWithParam<RunModeCase> {};

TEST_P(RunModeTest, ReadsTheSwitchesOfTheCommandLine) {
    sim::Machine machine;
    machine.commandLine = GetParam().commandLine;
    EXPECT_EQ(ReadRunRequest().mode, GetParam().expected) << GetParam().commandLine;
}

// The table pins the matching rules. The short forms /S and /FS match in upper or lower case, with
// either / or -. The long forms match only all-upper or exactly capitalised, so /sIlent and
// /fullsilent stay Interactive. FullSilent wins over Silent in either order, quotes are stripped
// by the split, and /S/FS is one unknown token.
INSTANTIATE_TEST_SUITE_P(
    Switches, RunModeTest,
    ::testing::Values(RunModeCase{L"setup.exe", RunMode::Interactive},
                      RunModeCase{L"\"C:\\My Files\\setup.exe\"", RunMode::Interactive},
                      RunModeCase{L"setup.exe /S", RunMode::Silent},
                      RunModeCase{L"setup.exe /s", RunMode::Silent},
                      RunModeCase{L"setup.exe -s", RunMode::Silent},
                      RunModeCase{L"setup.exe -S", RunMode::Silent},
                      RunModeCase{L"setup.exe /SILENT", RunMode::Silent},
                      RunModeCase{L"setup.exe /Silent", RunMode::Silent},
                      RunModeCase{L"setup.exe /silent", RunMode::Interactive},
                      RunModeCase{L"setup.exe /sIlent", RunMode::Interactive},
                      RunModeCase{L"setup.exe /FS", RunMode::FullSilent},
                      RunModeCase{L"setup.exe /fs", RunMode::FullSilent},
                      RunModeCase{L"setup.exe /FULLSILENT", RunMode::FullSilent},
                      RunModeCase{L"setup.exe /FullSilent", RunMode::FullSilent},
                      RunModeCase{L"setup.exe /Fullsilent", RunMode::Interactive},
                      RunModeCase{L"setup.exe /fullsilent", RunMode::Interactive},
                      RunModeCase{L"setup.exe /S /FullSilent", RunMode::FullSilent},
                      RunModeCase{L"setup.exe /FS /S", RunMode::FullSilent},
                      RunModeCase{L"setup.exe other /x -S", RunMode::Silent},
                      RunModeCase{L"setup.exe \"/S\"", RunMode::Silent},
                      RunModeCase{L"setup.exe /S/FS", RunMode::Interactive},
                      // The program name itself never counts as a switch.
                      RunModeCase{L"/S", RunMode::Interactive}));

// When the command line cannot be split, every switch is ignored and the run falls back to
// Interactive, even though the text holds /FullSilent.
TEST(RunMode, UnsplittableCommandLineIsInteractive) {
    sim::Machine machine;
    machine.commandLine = L"setup.exe /FullSilent";
    machine.commandLineSplitFails = true;
    EXPECT_EQ(ReadRunRequest().mode, RunMode::Interactive);
}

}  // namespace

namespace {

// Every start-up test begins from a fresh process (SetupTest).
class StartupTest : public setup_test::SetupTest {};

struct ProbeCase {
    const char* name;
    bool is64;
    bool hasIsWow64;
    bool hasDisable;
    bool hasRevert;
    bool kernelLoadFails;
    bool expected;
};

// Derives from StartupTest so each row starts from a fresh process and a fresh State().
class Probe64Test : public StartupTest, public ::testing::WithParamInterface<ProbeCase> {};

// Only a 64-bit machine whose kernel32 loads and offers IsWow64Process plus both redirection
// functions answers true; any missing piece gives false.
TEST_P(Probe64Test, NeedsWow64AndBothRedirectionFunctions) {
    const ProbeCase& c = GetParam();
    if (c.is64)
        machine.Make64Bit();
    machine.hasIsWow64Process = c.hasIsWow64;
    machine.hasWow64Disable = c.hasDisable;
    machine.hasWow64Revert = c.hasRevert;
    machine.kernel32LoadFails = c.kernelLoadFails;
    EXPECT_EQ(Probe64BitWindows(), c.expected) << c.name;
    EXPECT_EQ(State().is64BitWindows, c.expected) << c.name;
    // The probe leaves redirection as it found it.
    EXPECT_FALSE(machine.RedirectionOff()) << c.name;
    // Equal disable and revert counts show that every disable the probe made was undone.
    EXPECT_EQ(machine.redirectionDisables, machine.redirectionReverts) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, Probe64Test,
    ::testing::Values(ProbeCase{"32-bit Windows", false, true, true, true, false, false},
                      ProbeCase{"64-bit Windows", true, true, true, true, false, true},
                      ProbeCase{"before WOW64", true, false, true, true, false, false},
                      ProbeCase{"no disable", true, true, false, true, false, false},
                      ProbeCase{"no revert", true, true, true, false, false, false},
                      ProbeCase{"kernel32 not loadable", true, true, true, true, true, false}));

// IsWow64Process is removed after a true answer, yet the second call still answers true, so it
// returns the stored result without probing again.
TEST_F(StartupTest, SecondProbeAnswersTheStoredTrueAtOnce) {
    machine.Make64Bit();
    ASSERT_TRUE(Probe64BitWindows());
    machine.hasIsWow64Process = false;
    EXPECT_TRUE(Probe64BitWindows());
}

// The fixture machine starts as an administrator; clearing isAdmin alone flips the answer.
TEST_F(StartupTest, AdminRightsFollowWriteAccessToTheProviderKey) {
    EXPECT_TRUE(HasAdminRights());
    machine.isAdmin = false;
    EXPECT_FALSE(HasAdminRights());
}

// Two windows carry the same marker value passed to AddWindow. Only the first of them gets message
// 0x04F0, with zero wParam and lParam, and the unmarked window gets nothing.
TEST_F(StartupTest, WatcherNoticeGoesToTheFirstMarkedWindowOnly) {
    sim::Window& plain = machine.AddWindow("plain", 0x1234);
    sim::Window& first = machine.AddWindow("watcher", static_cast<LONG>(0xA5BAADEE));
    sim::Window& second = machine.AddWindow("second", static_cast<LONG>(0xA5BAADEE));
    NotifyWatcherWindow();
    EXPECT_TRUE(plain.received.empty());
    ASSERT_EQ(first.received.size(), 1u);
    EXPECT_EQ(first.received[0].message, 0x04F0u);
    EXPECT_EQ(first.received[0].wParam, 0u);
    EXPECT_EQ(first.received[0].lParam, 0);
    EXPECT_TRUE(second.received.empty());
}

// With no marked window the notice is dropped, and no other window receives it in its place.
TEST_F(StartupTest, WatcherNoticeWithoutWatcherDoesNothing) {
    sim::Window& plain = machine.AddWindow("plain");
    NotifyWatcherWindow();
    EXPECT_TRUE(plain.received.empty());
}

// A wizard that records whether it was run and answers a chosen result.
class FakeWizard : public WizardHost {
  public:
    // result_ is what DoModal answers; IDOK also records a completed run through run_outcome,
    // which InitInstance reads when choosing its exit code and whether to send the notice.
    explicit FakeWizard(int result) : result_(result) {}
    // runs counts DoModal calls, so a test can tell whether InitInstance reached the wizard at
    // all.
    int DoModal() override {
        ++runs;
        if (result_ == IDOK)
            run_outcome::NoteRunCompleted();
        return result_;
    }
    int runs = 0;

  private:
    int result_;
};

// Counts 0x04F0 messages over every window on the machine, so a notice sent to the wrong window
// still shows up in the total.
int Notices(sim::Machine& machine) {
    int count = 0;
    for (auto& window : machine.windows) {
        for (const auto& message : window->received)
            count += message.message == 0x04F0;
    }
    return count;
}

// On a rights failure InitInstance returns 740 before the wizard runs, shows one error prompt with
// style 0x10, and still sends one watcher notice. langId 0x0409 selects the English text checked
// below.
TEST_F(StartupTest, WithoutRightsTellsTheUserAndEndsWithNotice) {
    machine.isAdmin = false;
    machine.langId = 0x0409;
    machine.AddWindow("watcher", static_cast<LONG>(0xA5BAADEE));
    FakeWizard wizard(IDOK);
    EXPECT_EQ(InitInstance(wizard), 740);
    EXPECT_EQ(wizard.runs, 0);
    ASSERT_EQ(machine.prompts.size(), 1u);
    EXPECT_EQ(machine.prompts[0].text,
              "Need administrator privileges to run the installation package!");
    EXPECT_EQ(machine.prompts[0].caption, "Error");
    EXPECT_EQ(machine.prompts[0].style, 0x10u);
    EXPECT_EQ(Notices(machine), 1);
}

// Full-silent suppresses the rights prompt, but the exit code and the notice are the same as in
// the interactive case.
TEST_F(StartupTest, WithoutRightsFullSilentEndsWithoutAWord) {
    machine.isAdmin = false;
    machine.commandLine = L"setup.exe /FullSilent";
    machine.AddWindow("watcher", static_cast<LONG>(0xA5BAADEE));
    FakeWizard wizard(IDOK);
    EXPECT_EQ(InitInstance(wizard), 740);
    EXPECT_TRUE(machine.prompts.empty());
    EXPECT_EQ(Notices(machine), 1);
}

// Setting the mutex count to 1 stands for a first instance holding it. The second instance returns
// 1618 and, unlike the rights case, shows its prompt even under /FullSilent.
TEST_F(StartupTest, SecondInstanceIsRefusedEvenFullSilent) {
    machine.commandLine = L"setup.exe /FullSilent";
    machine.mutexes["DUDiReza_Mutext_V4_0"] = 1;
    machine.AddWindow("watcher", static_cast<LONG>(0xA5BAADEE));
    FakeWizard wizard(IDOK);
    EXPECT_EQ(InitInstance(wizard), 1618);
    EXPECT_EQ(wizard.runs, 0);
    ASSERT_EQ(machine.prompts.size(), 1u);
    EXPECT_EQ(machine.prompts[0].text, "The program is already runing, please wait a minute!");
    EXPECT_EQ(machine.prompts[0].caption, "Error");
    EXPECT_EQ(Notices(machine), 1);
    // The refused instance closed its own handle: only the first one's stays.
    EXPECT_EQ(machine.mutexes["DUDiReza_Mutext_V4_0"], 1);
}

// With both faults present only the rights prompt appears, so the rights check returns before the
// mutex is ever opened.
TEST_F(StartupTest, RightsAreCheckedBeforeTheMutex) {
    machine.isAdmin = false;
    machine.mutexes["DUDiReza_Mutext_V4_0"] = 1;
    FakeWizard wizard(IDOK);
    EXPECT_EQ(InitInstance(wizard), 740);
    ASSERT_EQ(machine.prompts.size(), 1u);
    EXPECT_EQ(machine.prompts[0].text,
              "Need administrator privileges to run the installation package!");
}

// Failing to create the mutex is not taken as another instance running: the wizard runs once and
// the code is 0.
TEST_F(StartupTest, MutexThatCannotBeMadeStillRunsTheWizard) {
    machine.mutexCreationFails = true;
    FakeWizard wizard(IDOK);
    EXPECT_EQ(InitInstance(wizard), 0);
    EXPECT_EQ(wizard.runs, 1);
}

// The count is still 1 after InitInstance returns, so the first instance does not release its
// handle on the way out.
TEST_F(StartupTest, FirstInstanceKeepsTheMutexForItsLife) {
    FakeWizard wizard(IDOK);
    InitInstance(wizard);
    EXPECT_EQ(machine.mutexes["DUDiReza_Mutext_V4_0"], 1);
}

// One row: the module path the machine reports and whether uninstall mode is expected.
struct ModeCase {
    const char* modulePath;
    bool uninstall;
};

class UninstallModeTest : public StartupTest, public ::testing::WithParamInterface<ModeCase> {};

// IDCANCEL keeps the run short; only the uninstallMode flag set during start-up is checked.
TEST_P(UninstallModeTest, ComesFromTheModulePathWithExactCase) {
    machine.modulePath = GetParam().modulePath;
    FakeWizard wizard(IDCANCEL);
    InitInstance(wizard);
    EXPECT_EQ(State().uninstallMode, GetParam().uninstall) << GetParam().modulePath;
}

// The rule is a case-sensitive search for "Uninstall.exe" anywhere in the module path. A longer
// file name (myUninstall.exe) or a folder of that name matches, while all-lower or all-upper
// spellings do not.
INSTANTIATE_TEST_SUITE_P(Paths, UninstallModeTest,
                         ::testing::Values(ModeCase{"C:\\Program Files\\DUDireza\\Uninstall.exe",
                                                    true},
                                           ModeCase{"C:\\Downloads\\myUninstall.exe", true},
                                           ModeCase{"C:\\Uninstall.exe\\setup.exe", true},
                                           ModeCase{"C:\\Downloads\\uninstall.exe", false},
                                           ModeCase{"C:\\Downloads\\UNINSTALL.EXE", false},
                                           ModeCase{"C:\\Downloads\\setup.exe", false}));

// A cancelled wizard records no completed run, so InitInstance returns 1602 and sends the notice.
TEST_F(StartupTest, WizardResultDecidesNoticeAndCode) {
    machine.AddWindow("watcher", static_cast<LONG>(0xA5BAADEE));
    FakeWizard cancelled(IDCANCEL);
    EXPECT_EQ(InitInstance(cancelled), 1602);
    EXPECT_EQ(Notices(machine), 1);
}

// An IDOK wizard records a completed run, giving exit code 0 and no notice, which is the reverse
// of the cancelled case above.
TEST_F(StartupTest, FinishedRunEndsWithoutNotice) {
    machine.AddWindow("watcher", static_cast<LONG>(0xA5BAADEE));
    FakeWizard finished(IDOK);
    EXPECT_EQ(InitInstance(finished), 0);
    EXPECT_EQ(Notices(machine), 0);
}

// The log goes to the /LOG= path. Its header holds the raw command line, the module path, and one
// line with run mode, language name (from langId 0x0804) and the 64-bit answer. Its last line
// holds the code InitInstance returned.
TEST_F(StartupTest, LogStartsWithAHeaderAndEndsWithTheExitCode) {
    machine.commandLine = L"\"C:\\Downloads\\setup.exe\" /S /LOG=C:\\logs\\setup.log";
    machine.langId = 0x0804;
    FakeWizard wizard(IDCANCEL);
    const int code = InitInstance(wizard);
    // The ASSERT stops the test before back() is used on an empty or short log.
    ASSERT_GE(machine.logLines.size(), 4u);
    std::string all;
    for (const std::string& line : machine.logLines)
        all += line + "\n";
    EXPECT_NE(all.find("command line: \"C:\\Downloads\\setup.exe\" /S /LOG=C:\\logs\\setup.log"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("module: C:\\Downloads\\setup.exe"), std::string::npos) << all;
    EXPECT_NE(all.find("run mode: silent; language: Simplified Chinese; 64-bit Windows: no"),
              std::string::npos)
        << all;
    EXPECT_NE(machine.logLines.back().find("exit code " + std::to_string(code) + ": "),
              std::string::npos)
        << machine.logLines.back();
    EXPECT_EQ(State().logPath, "C:\\logs\\setup.log");
}

// The silent modes run without the wizard: no window is made for them, so
// they need no desktop. Interactive runs show it.
struct WindowCase {
    // The expected number of DoModal calls: 1 for an interactive run, 0 for either silent mode.
    const wchar_t* commandLine;
    int wizardRuns;
};

class SilentWindowTest : public StartupTest, public ::testing::WithParamInterface<WindowCase> {};

// A silent run skips the wizard but must log "installation run finished". The check demands that
// line exactly when the wizard did not run, so an interactive run whose wizard is a FakeWizard
// must not log it.
TEST_P(SilentWindowTest, OnlyInteractiveRunsMakeTheWizard) {
    machine.commandLine = GetParam().commandLine;
    FakeWizard wizard(IDCANCEL);
    InitInstance(wizard);
    EXPECT_EQ(wizard.runs, GetParam().wizardRuns);
    bool ran = false;
    for (const std::string& line : machine.logLines)
        ran = ran || line.find("installation run finished") != std::string::npos;
    EXPECT_EQ(ran, GetParam().wizardRuns == 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SilentWindowTest,
                         ::testing::Values(WindowCase{L"setup.exe", 1},
                                           WindowCase{L"setup.exe /S", 0},
                                           WindowCase{L"setup.exe /FullSilent", 0}));

// One row: a command line and the log path expected, empty when there is none.
struct LogPathCase {
    const wchar_t* commandLine;
    const char* path;
};

class LogPathTest : public ::testing::TestWithParam<LogPathCase> {};

// Like RunModeTest, this builds its own machine, since only ReadRunRequest is called.
TEST_P(LogPathTest, ComesFromTheLogSwitch) {
    sim::Machine machine;
    machine.commandLine = GetParam().commandLine;
    EXPECT_EQ(ReadRunRequest().logPath, GetParam().path);
}

// The switch name is case-insensitive and quotes let the path hold spaces. An empty value or a
// path with a character outside ASCII yields an empty path, and when /LOG= is repeated the last
// one wins.
INSTANTIATE_TEST_SUITE_P(
    Switches, LogPathTest,
    ::testing::Values(LogPathCase{L"setup.exe", ""},
                      LogPathCase{L"setup.exe /LOG=C:\\a.log /S", "C:\\a.log"},
                      LogPathCase{L"setup.exe /log=C:\\a.log", "C:\\a.log"},
                      LogPathCase{L"setup.exe \"/LOG=C:\\My Logs\\a.log\"", "C:\\My Logs\\a.log"},
                      LogPathCase{L"setup.exe /LOG=", ""},
                      LogPathCase{L"setup.exe /LOG=C:\\\u65e5\\a.log", ""},
                      LogPathCase{L"setup.exe /LOG=C:\\a.log /LOG=D:\\b.log", "D:\\b.log"}));

}  // namespace
