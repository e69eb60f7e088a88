// The plan of a run ("/Plan"): the recording layer over the simulated
// machine. Reads see what the plan recorded, nothing reaches the machine,
// and the plan of a whole run says what the real run then changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/startup.h"
#include "core/processes.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "install/payload.h"
#include "core/restart_list.h"
#include "install/staging.h"
#include "platform/binding.h"
#include "platform/plan/plan_binding.h"
#include "platform/setup_log.h"
#include "remove/certificates.h"
#include "tests/machine/machine.h"
#include "tests/unit/fake_wizard.h"
#include "tests/unit/machine_state.h"
#include "tests/unit/setup_fixture.h"

namespace {

using setup_test::Diff;
using setup_test::MachineState;
using setup_test::StateOf;
using setup_test::WithoutDrawnNames;

// Plan() wraps whatever binding is active at its first call and makes the wrapper active. From
// then on, os:: calls are recorded rather than reaching the machine, while setup done on the
// machine beforehand is what the plan reads.
class PlanLayerTest : public setup_test::SetupTest {
  protected:
    // The build's own binding again before the plan's layer goes.
    ~PlanLayerTest() override { os::Activate(nullptr); }

    // Plans from here on.
    plan::PlanBinding& Plan() {
        // Created only once. Calling Plan() again returns the same recorder, so everything after
        // the first call lands in one plan.
        if (!plan_) {
            plan_ = std::make_unique<plan::PlanBinding>(os::Active());
            os::Activate(plan_.get());
        }
        return *plan_;
    }
    // Each recorded change becomes "<kind> <target>", for example "create key
    // HKLM\\SOFTWARE\\New\\Deeper". plan_ is dereferenced, so this is only valid after Plan().
    std::vector<std::string> Actions() const {
        std::vector<std::string> actions;
        for (const plan::Change& change : plan_->Changes())
            actions.push_back(std::string(plan::ToString(change.kind)) + " " + change.target);
        return actions;
    }
    // Matches one whole action string exactly, not a part of one.
    bool Listed(const std::string& action) const {
        const auto actions = Actions();
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    }

    // Owns the recording layer and stays null until Plan() is first called.
    std::unique_ptr<plan::PlanBinding> plan_;
};

// Opens the key in the requested view and reads the value into a 64-byte buffer. An open failure
// returns before text is touched; otherwise the query's result is returned.
LONG ReadText(HKEY root, const char* path, const char* name, REGSAM view, std::string* text) {
    HKEY key = nullptr;
    LONG result = os::RegOpenKeyExA(root, path, 0, KEY_READ | view, &key);
    if (result != ERROR_SUCCESS)
        return result;
    char buffer[64] = {0};
    DWORD size = sizeof buffer;
    result =
        os::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    os::RegCloseKey(key);
    *text = buffer;
    return result;
}

// Creates or opens the key in the given view and stores text as REG_SZ. Its size is strlen + 1, so
// the terminator is stored too. A failed ASSERT here returns only from this helper, not from the
// test.
void WriteText(HKEY root, const char* path, const char* name, REGSAM view, const char* text) {
    HKEY key = nullptr;
    // The class argument is a non-const char*, so an empty writable array is passed.
    char noClass[] = "";
    ASSERT_EQ(os::RegCreateKeyExA(root, path, 0, noClass, 0, KEY_ALL_ACCESS | view, nullptr, &key,
                                  nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(os::RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(std::strlen(text) + 1)),
              ERROR_SUCCESS);
    os::RegCloseKey(key);
}

TEST_F(PlanLayerTest, ValuesWrittenAreReadBackInTheirOwnViewAndNeverReachTheMachine) {
    machine.Make64Bit();
    machine.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "Name", "before");
    // Taken before Plan(), so the equality at the end proves that none of the writes reached the
    // machine.
    const MachineState before = StateOf(machine);
    Plan();

    // The same key and name are written in two views. They stay separate values, and each reads
    // back its own text.
    WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Deeper", "A", 0, "thirty-two");
    WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Deeper", "A", KEY_WOW64_64KEY, "sixty-four");
    WriteText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "Name", 0, "after");

    std::string text;
    ASSERT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Deeper", "A", 0, &text), 0);
    EXPECT_EQ(text, "thirty-two");
    ASSERT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Deeper", "A", KEY_WOW64_64KEY, &text),
              0);
    EXPECT_EQ(text, "sixty-four");
    ASSERT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kept", "Name", 0, &text), 0);
    EXPECT_EQ(text, "after");
    EXPECT_EQ(StateOf(machine), before);

    // Each view's keys where the registry keeps them.
    EXPECT_TRUE(Listed("create key HKLM\\SOFTWARE\\Wow6432Node\\New"));
    EXPECT_TRUE(Listed("create key HKLM\\SOFTWARE\\Wow6432Node\\New\\Deeper"));
    EXPECT_TRUE(Listed("create key HKLM\\SOFTWARE\\New\\Deeper"));
    // One outcome per value set, named where the registry keeps it. View 0 lands under
    // Wow6432Node, including the existing Kept value. Sorted because the order is not under test.
    std::vector<std::string> values;
    for (const plan::ValueOutcome& value : plan_->ValueOutcomes())
        values.push_back(value.key + "\\" + value.name);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"HKLM\\SOFTWARE\\New\\Deeper\\A",
                                                "HKLM\\SOFTWARE\\Wow6432Node\\Kept\\Name",
                                                "HKLM\\SOFTWARE\\Wow6432Node\\New\\Deeper\\A"}));
}

TEST_F(PlanLayerTest, KeysAndValuesDeletedAreGoneForTheRestOfThePlan) {
    machine.SetString(HKEY_LOCAL_MACHINE, "Software\\DUDireza", "TLKVersion", "x");
    machine.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Other\\Below");
    Plan();

    HKEY key = nullptr;
    ASSERT_EQ(os::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\DUDireza", 0, KEY_ALL_ACCESS, &key),
              0);
    EXPECT_EQ(os::RegDeleteValueA(key, "TLKVersion"), ERROR_SUCCESS);
    // A second delete of the same value fails, so the plan remembers what it has deleted.
    EXPECT_EQ(os::RegDeleteValueA(key, "TLKVersion"), ERROR_FILE_NOT_FOUND);
    os::RegCloseKey(key);
    EXPECT_EQ(os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\DUDireza"), ERROR_SUCCESS);
    EXPECT_EQ(os::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\DUDireza", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // A key with a key below it stays, as Windows keeps it.
    EXPECT_EQ(os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Other"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Other\\Below"), ERROR_SUCCESS);
    EXPECT_EQ(os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Other"), ERROR_SUCCESS);

    // The machine still has both keys; only the plan lost them.
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, "Software\\DUDireza"));
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, "Software\\Other\\Below"));
    // Three keys deleted in the plan: DUDireza, Other\\Below and Other.
    EXPECT_EQ(plan_->KeyOutcomes().size(), 3u);
}

TEST_F(PlanLayerTest, FilesPlacedExistForLaterStepsAndWhatThePlanDeletesIsGone) {
    machine.AddFolder("C:\\Target");
    machine.AddFile("C:\\Target\\old.dll", "old bytes");
    const MachineState before = StateOf(machine);
    Plan();

    HANDLE file = os::CreateFileA("C:\\Target\\new.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // Ten bytes are written here; the folder listing below reports that size.
    os::WriteFile(file, "new bytes!", 10, &written, nullptr);
    os::CloseHandle(file);
    EXPECT_TRUE(os::PathFileExistsA("C:\\Target\\new.dll"));
    EXPECT_TRUE(os::CopyFileA("C:\\Target\\new.dll", "C:\\Target\\copy.dll", FALSE));
    EXPECT_TRUE(os::DeleteFileA("C:\\Target\\copy.dll"));
    EXPECT_FALSE(os::PathFileExistsA("C:\\Target\\copy.dll"));
    EXPECT_TRUE(os::DeleteFileA("C:\\Target\\old.dll"));
    EXPECT_EQ(os::GetFileAttributesA("C:\\Target\\old.dll"), INVALID_FILE_ATTRIBUTES);
    // The folder's listing holds what the plan placed, not what it deleted.
    WIN32_FIND_DATAA found;
    HANDLE find = os::FindFirstFileA("C:\\Target\\*", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "new.dll");
    EXPECT_EQ(found.nFileSizeLow, 10u);
    EXPECT_FALSE(os::FindNextFileA(find, &found));
    os::FindClose(find);
    // The folder cannot be removed while the plan's listing still holds new.dll.
    EXPECT_FALSE(os::RemoveDirectoryA("C:\\Target"));
    EXPECT_TRUE(os::DeleteFileA("C:\\Target\\new.dll"));
    EXPECT_TRUE(os::RemoveDirectoryA("C:\\Target"));

    EXPECT_EQ(StateOf(machine), before);
    // Placed and deleted in the same plan: no trace in the outcome.
    std::vector<std::string> outcome;
    for (const plan::FileOutcome& outcomeFile : plan_->FileOutcomes())
        outcome.push_back(outcomeFile.path + (outcomeFile.exists ? " stays" : " goes"));
    // Compared unsorted, so the order of FileOutcomes is part of the check. copy.dll and new.dll
    // were made and deleted within the plan and leave no entry.
    EXPECT_EQ(outcome, (std::vector<std::string>{"C:\\Target goes", "C:\\Target\\old.dll goes"}));
}

TEST_F(PlanLayerTest, RedirectionSwitchedOffTwiceStaysOffUntilTheOuterSwitchEnds) {
    machine.Make64Bit();
    machine.AddFolder("C:\\Windows\\system32");
    machine.AddFolder("C:\\Windows\\SysWOW64");
    Plan();
    // The plan binding must still report 64-bit Windows for RedirectionOff to mean anything.
    ASSERT_TRUE(Probe64BitWindows());

    auto place = [](const char* path) {
        HANDLE file = os::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        os::CloseHandle(file);
    };
    {
        // Ending the inner switch must not turn redirection back on. native.dll is placed after
        // the inner switch ended, yet still lands in system32.
        RedirectionOff outer;
        { RedirectionOff inner; }
        place("C:\\Windows\\system32\\native.dll");
    }
    // Outside both switches, a system32 path is redirected to SysWOW64.
    place("C:\\Windows\\system32\\redirected.dll");

    std::vector<std::string> placed;
    for (const plan::FileOutcome& file : plan_->FileOutcomes())
        placed.push_back(sim::Fold(file.path));
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, (std::vector<std::string>{"C:\\WINDOWS\\SYSTEM32\\NATIVE.DLL",
                                                "C:\\WINDOWS\\SYSWOW64\\REDIRECTED.DLL"}));
}

TEST_F(PlanLayerTest, FilesHeldByOtherProgramsRefuseAsTheyWould) {
    // inUse stands for a loaded library and locked for a file held without sharing. The cases
    // below show how each one refuses.
    machine.AddFile("C:\\Lib\\loaded.dll", "loaded").inUse = true;
    machine.AddFile("C:\\Lib\\held.dll", "held").locked = true;
    Plan();

    // A loaded library cannot be deleted but can be renamed; a file held
    // without sharing can be neither.
    EXPECT_FALSE(os::DeleteFileA("C:\\Lib\\loaded.dll"));
    EXPECT_EQ(os::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(os::MoveFileExA("C:\\Lib\\loaded.dll", "C:\\Lib\\aside.tmp", 0));
    EXPECT_FALSE(os::MoveFileExA("C:\\Lib\\held.dll", "C:\\Lib\\aside2.tmp", 0));
    // Copying onto the held file fails too, because the target is held.
    EXPECT_FALSE(os::CopyFileA("C:\\Lib\\aside.tmp", "C:\\Lib\\held.dll", FALSE));
    // The rename happened only in the plan: the machine still has loaded.dll and no aside.tmp.
    EXPECT_TRUE(machine.Exists("C:\\Lib\\loaded.dll"));
    EXPECT_FALSE(machine.Exists("C:\\Lib\\aside.tmp"));
}

TEST_F(PlanLayerTest, AProgramThePlanEndedHoldsItsImageNoMore) {
    // The running tool's image is held as a running program's is; another
    // program's held file stays held.
    machine.AddFile("C:\\Old\\PVPkcsTools3_0.exe", "tool").locked = true;
    machine.AddFile("C:\\Old\\other.dll", "other").locked = true;
    machine.AddProcess("PVPkcsTools3_0.exe");
    Plan();

    // Refused while the tool's process runs in the plan's view of the machine.
    EXPECT_FALSE(os::DeleteFileA("C:\\Old\\PVPkcsTools3_0.exe"));
    EXPECT_TRUE(KillProcessesByName("PVPkcsTools3_0.exe"));
    // Once the plan has ended the process, its image can be deleted. The locked DLL, held by no
    // process the plan ended, still refuses.
    EXPECT_TRUE(os::DeleteFileA("C:\\Old\\PVPkcsTools3_0.exe"));
    EXPECT_FALSE(os::DeleteFileA("C:\\Old\\other.dll"));
    // The machine keeps both the file and the running process.
    EXPECT_TRUE(machine.Exists("C:\\Old\\PVPkcsTools3_0.exe"));
    EXPECT_TRUE(machine.IsRunning("PVPkcsTools3_0.exe"));
}

TEST_F(PlanLayerTest, TheRestartListReadsWhatThePlanScheduled) {
    machine.AddFile("C:\\Windows\\system32\\VLCSP_pvbc.dll", "held");
    Plan();

    // A null target with MOVEFILE_DELAY_UNTIL_REBOOT schedules a delete. It goes into the plan
    // only; the machine's pending list stays empty.
    ASSERT_TRUE(os::MoveFileExA("C:\\Windows\\system32\\VLCSP_pvbc.dll", nullptr,
                                MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(machine.PendingOperations().empty());
    // The restart list module reads the value the plan holds, and takes the
    // entry out again.
    EXPECT_EQ(restart_list::TakeOut("C:\\Windows\\system32\\VLCSP_pvbc.dll",
                                    restart_list::Match::AnythingAtPath),
              1);
    EXPECT_TRUE(machine.PendingListBytes().empty());
    // The action stays in the change list even after TakeOut has removed the entry from the value.
    EXPECT_TRUE(Listed("delete at the restart C:\\Windows\\system32\\VLCSP_pvbc.dll"));
}

TEST_F(PlanLayerTest, ProgramsServicesAndQuestionsAreRecordedNotActedOn) {
    machine.AddProcess("TLKUp.exe");
    machine.services["GdcaTLKDaemon"] = sim::Service{};
    Plan();

    // Reported as ended, but the process still runs on the machine.
    EXPECT_TRUE(KillProcessesByName("TLKUp.exe"));
    EXPECT_TRUE(machine.IsRunning("TLKUp.exe"));
    // The plan's later snapshots no longer show it.
    EXPECT_FALSE(KillProcessesByName("TLKUp.exe"));

    SC_HANDLE manager = os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service =
        os::OpenServiceA(manager, "GdcaTLKDaemon", SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    EXPECT_TRUE(os::ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(os::QueryServiceStatus(service, &status));
    // The plan answers with the service stopped, while the machine's service stays running.
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    os::CloseServiceHandle(service);
    os::CloseServiceHandle(manager);
    EXPECT_EQ(machine.services["GdcaTLKDaemon"].state, static_cast<DWORD>(SERVICE_RUNNING));

    char commandLine[] = "\"C:\\Windows\\rundll32.exe\" x";
    STARTUPINFOA startup{};
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(os::CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
    // The wait on the recorded process returns WAIT_OBJECT_0, and nothing is launched on the
    // machine.
    EXPECT_EQ(os::WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    os::CloseHandle(process.hProcess);
    os::CloseHandle(process.hThread);
    EXPECT_TRUE(machine.launches.empty());

    // A yes/no question is answered No without being shown, and the machine records no prompt.
    EXPECT_EQ(
        os::ShowMessage(nullptr, "Close the browser?", "Title", MB_YESNO | MB_ICONINFORMATION),
        IDNO);
    EXPECT_TRUE(machine.prompts.empty());
    EXPECT_TRUE(Listed("end process TLKUp.exe"));
    EXPECT_TRUE(Listed("stop service GdcaTLKDaemon"));
    EXPECT_TRUE(Listed("start program \"C:\\Windows\\rundll32.exe\" x"));
    EXPECT_TRUE(Listed("ask \"Close the browser?\""));
}

TEST_F(PlanLayerTest, TheReportCountsEachKindOfChangeWhereItBelongs) {
    machine.AddProcess("TLKUp.exe");
    machine.services["GdcaTLKDaemon"] = sim::Service{};
    sim::Certificate& certificate = machine.AddCertificate("old");
    certificate.provider = std::wstring(L"Velmura CSP for PVBC v1.0");
    certificate.keySpec = AT_SIGNATURE;
    certificate.providerType = PROV_RSA_FULL;
    machine.AddFile("C:\\Lib\\held.dll", "held");
    machine.AddFile("C:\\Lib\\new.dll", "new");
    Plan();

    EXPECT_TRUE(KillProcessesByName("TLKUp.exe"));
    SC_HANDLE manager = os::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = os::OpenServiceA(manager, "GdcaTLKDaemon",
                                         SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    EXPECT_TRUE(os::ControlService(service, SERVICE_CONTROL_STOP, &status));
    // Started again: a service started is no service stopped.
    EXPECT_TRUE(os::StartServiceA(service, 0, nullptr));
    os::CloseServiceHandle(service);
    os::CloseServiceHandle(manager);
    char commandLine[] = "\"C:\\Windows\\rundll32.exe\" x";
    STARTUPINFOA startup{};
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(os::CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
    os::CloseHandle(process.hProcess);
    os::CloseHandle(process.hThread);
    // Recorded as "delete certificate"; the summary counts it as 1 certificate deleted.
    EXPECT_EQ(DeleteCertificatesByProvider(AT_SIGNATURE, nullptr, "Velmura CSP for PVBC v1.0"), 0);
    // Two scheduled entries, a delete and a move onto held.dll, give "2 entries for the restart"
    // in the summary.
    EXPECT_TRUE(os::MoveFileExA("C:\\Lib\\held.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(os::MoveFileExA("C:\\Lib\\new.dll", "C:\\Lib\\held.dll",
                                MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(os::ShowMessage(nullptr, "Close the browser?", "Title", MB_YESNO), IDNO);
    HANDLE file = os::CreateFileA("C:\\Lib\\written.dll", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    os::CloseHandle(file);

    // The title, exit code and exit text given here come back as the report's heading and its
    // "Exit code: 3010 (a restart is needed)" line.
    const std::string text = plan_->Text("Plan of a test", 3010, "a restart is needed");
    for (const char* line :
         {"  end process TLKUp.exe (process ", "  stop service GdcaTLKDaemon\n",
          "  start service GdcaTLKDaemon\n", "  start program \"C:\\Windows\\rundll32.exe\" x\n",
          "  delete certificate certificate ", "  delete at the restart C:\\Lib\\held.dll\n",
          "  move at the restart C:\\Lib\\new.dll onto C:\\Lib\\held.dll\n",
          "  ask \"Close the browser?\" (box 0x4): answered No",
          "  write file C:\\Lib\\written.dll (0 bytes)\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // The stop and the start both appear as lines, yet the summary still counts one service
    // stopped. The one file placed is written.dll, at 0 bytes.
    EXPECT_NE(text.find("Summary: 1 files placed or changed, 0 files removed, 0 folders made, 0 "
                        "folders removed; 0 registry keys made, 0 deleted; 1 values set, 0 "
                        "deleted; 1 programs started, 1 processes ended, 1 services stopped, 1 "
                        "certificates deleted; 2 entries for the restart; 1 questions answered "
                        "by default.\nExit code: 3010 (a restart is needed)\n"),
              std::string::npos)
        << text;
    // The same plan as JSON: changes as change/target pairs and the counts under their own names.
    const std::string json = plan_->Json("Plan of a test", 3010, "a restart is needed");
    EXPECT_NE(json.find("\"change\": \"stop service\", \"target\": \"GdcaTLKDaemon\""),
              std::string::npos)
        << json;
    EXPECT_NE(
        json.find("\"programs started\": 1, \"processes ended\": 1, \"services stopped\": "
                  "1, \"certificates deleted\": 1, \"restart entries\": 2, \"questions\": 1}"),
        std::string::npos)
        << json;
}

// ---- whole runs -------------------------------------------------------------------------

class PlannedRunTest : public setup_test::SetupTest {
  protected:
    int Run(const std::wstring& commandLine) {
        return RunSilent(machine.modulePath, commandLine, "a plan made the wizard");
    }
    std::string PlanText() const {
        // Where a bare "/Plan" writes its report: the temp path plus DUDiReza_Plan.txt. Empty if
        // no report was written.
        auto found = machine.reports.find(std::string(machine.tempPath) + "DUDiReza_Plan.txt");
        return found == machine.reports.end() ? "" : found->second;
    }
};

TEST_F(PlannedRunTest, PlanOfAnInstallationChangesNothingAndSaysWhatTheRunThenDoes) {
    machine.Make64Bit();
    machine.AddProcess("TLKUsbKeyTools.exe");
    const MachineState before = StateOf(machine);

    // A plan of a full installation exits 0, as the real run would, and the machine stays as it
    // was.
    EXPECT_EQ(Run(L"setup.exe /Plan"), 0);
    EXPECT_EQ(StateOf(machine), before);
    const std::string plan = PlanText();
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan.find("Plan of an installation"), std::string::npos) << plan;
    EXPECT_NE(plan.find("[StageWorkFolder]"), std::string::npos) << plan;
    EXPECT_NE(plan.find("end process TLKUsbKeyTools.exe"), std::string::npos) << plan;
    EXPECT_NE(plan.find("start program"), std::string::npos) << plan;
    EXPECT_NE(plan.find("Exit code: 0 (the run completed)"), std::string::npos) << plan;
}

// Turns the recorded outcome into one sorted line per change: "+" made, "-" removed, "~" changed.
// A value reads "+KEY\nNAME", folded. The lines are compared with Diff's lines, and a file there
// before and after without change gives no line.
std::vector<std::string> Outcome(const plan::PlanBinding& plan) {
    std::vector<std::string> changes;
    for (const plan::FileOutcome& file : plan.FileOutcomes()) {
        const std::string path = sim::Fold(file.path);
        if (file.exists && !file.existedBefore) {
            changes.push_back("+" + path);
        } else if (!file.exists && file.existedBefore) {
            changes.push_back("-" + path);
        } else if (file.changed) {
            changes.push_back("~" + path);
        }
    }
    for (const plan::KeyOutcome& key : plan.KeyOutcomes())
        changes.push_back((key.exists ? "+" : "-") + sim::Fold(key.path));
    for (const plan::ValueOutcome& value : plan.ValueOutcomes()) {
        const std::string name = sim::Fold(value.key) + "\n" + sim::Fold(value.name);
        changes.push_back((!value.existedBefore ? "+" : value.exists ? "~" : "-") + name);
    }
    std::sort(changes.begin(), changes.end());
    return changes;
}

// One whole run to plan and then perform: which machine, and whether it is an installation or a
// removal.
struct RunCase {
    const char* name;
    bool sixtyFourBit;
    bool removal;
};

class PlanAgainstRunTest : public PlannedRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(PlanAgainstRunTest, ThePlansOutcomeIsWhatTheRunThenChanges) {
    if (GetParam().sixtyFourBit)
        machine.Make64Bit();
    // A removal first needs an installation. The uninstaller sits under Program Files (x86) on a
    // 64-bit machine.
    if (GetParam().removal) {
        ASSERT_EQ(Run(L"setup.exe /FullSilent"), 0);
        machine.modulePath = "C:\\Program Files\\DUDireza\\Uninstall.exe";
        if (GetParam().sixtyFourBit)
            machine.modulePath = "C:\\Program Files (x86)\\DUDireza\\Uninstall.exe";
    }
    const MachineState before = StateOf(machine);

    // The plan, through the same recording layer start-up chooses for
    // "/Plan", kept here to read its outcome.
    NewProcess();
    machine.commandLine = L"setup.exe /FullSilent";
    // Wraps the active binding, as Plan() does, so InitInstance runs entirely through the
    // recorder.
    auto recorder = std::make_unique<plan::PlanBinding>(os::Active());
    os::Activate(recorder.get());
    run_test::NoWizard wizard("a plan made the wizard");
    const int planned = InitInstance(wizard);
    // Switched back before the snapshot and the real run, so the real run changes the machine
    // itself.
    os::Activate(nullptr);
    EXPECT_EQ(StateOf(machine), before) << GetParam().name;
    std::vector<std::string> outcome = Outcome(*recorder);

    const int ran = Run(L"setup.exe /FullSilent");
    // The exit code the plan predicts must be the one the run returns.
    EXPECT_EQ(planned, ran) << GetParam().name;
    std::vector<std::string> changed = Diff(before, StateOf(machine));
    // The time of the run is its own.
    auto time = [](const std::string& change) {
        return change.find("\nLASTRUNTIME") != std::string::npos;
    };
    // Drops the value named LASTRUNTIME from both lists, matched through the newline that
    // separates key from name.
    outcome.erase(std::remove_if(outcome.begin(), outcome.end(), time), outcome.end());
    changed.erase(std::remove_if(changed.begin(), changed.end(), time), changed.end());
    // Folders the run makes for itself take names no one can foretell, the
    // plan's as much as the run's.
    for (std::vector<std::string>* list : {&outcome, &changed}) {
        for (std::string& change : *list)
            change = WithoutDrawnNames(change);
        // Sorted again because replacing the drawn names can change the order, and set_difference
        // needs sorted input.
        std::sort(list->begin(), list->end());
    }
    // Both differences must be empty: nothing planned that the run did not do, and nothing done
    // that the plan left out.
    std::vector<std::string> onlyPlanned, onlyRan;
    std::set_difference(outcome.begin(), outcome.end(), changed.begin(), changed.end(),
                        std::back_inserter(onlyPlanned));
    std::set_difference(changed.begin(), changed.end(), outcome.begin(), outcome.end(),
                        std::back_inserter(onlyRan));
    EXPECT_EQ(onlyPlanned, std::vector<std::string>()) << GetParam().name;
    EXPECT_EQ(onlyRan, std::vector<std::string>()) << GetParam().name;
}

// Two installations, one for each kind of machine, and a removal on a 64-bit machine.
INSTANTIATE_TEST_SUITE_P(Runs, PlanAgainstRunTest,
                         ::testing::Values(RunCase{"32-bit installation", false, false},
                                           RunCase{"64-bit installation", true, false},
                                           RunCase{"64-bit removal", true, true}));

TEST_F(PlannedRunTest, PlanOfARefusedInstallationSaysSoAndPlansNothingElse) {
    // An installed version already in the registry makes this installation refuse with 1638.
    machine.SetDword(HKEY_LOCAL_MACHINE, "Software\\DUDireza", "TLKVersion", 5601);
    const MachineState before = StateOf(machine);

    // "/Plan=" with a path writes the report there, as JSON for a .json name. It records the
    // question asked and no file or value changes.
    EXPECT_EQ(Run(L"setup.exe /FullSilent /Plan=C:\\plan.json"), 1638);
    EXPECT_EQ(StateOf(machine), before);
    const std::string plan = machine.reports["C:\\plan.json"];
    EXPECT_NE(plan.find("\"exit code\": 1638"), std::string::npos) << plan;
    EXPECT_NE(plan.find("\"change\": \"ask\""), std::string::npos) << plan;
    EXPECT_NE(plan.find("\"files placed or changed\": 0"), std::string::npos) << plan;
    EXPECT_NE(plan.find("\"values set\": 0"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("\"change\": \"set value\""), std::string::npos) << plan;
}

}  // namespace
