// Checking an installation and mending it in place: after a clean
// installation, drifts are seeded (a library deleted or overwritten, a
// provider value changed in one view, a COM registration removed from one
// view, shortcuts deleted or retargeted, log-on, uninstall and product
// values changed, the INI file changed). "/Verify" names each one and
// nothing else, ends 1610 and changes nothing; "/Repair" restores exactly
// those items, and the machine is then that of the clean installation apart
// from the log, the report and the last-run record. On 32-bit and 64-bit
// Windows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/run_outcome.h"
#include "core/run_request.h"
#include "tests/unit/machine_state.h"
#include "tests/unit/setup_fixture.h"

namespace {

using setup_test::ClassKey;
using setup_test::kSystem;
using setup_test::kSysWow;
using setup_test::MachineState;
using setup_test::StateOf;

const char kSetup[] = "C:\\Downloads\\setup.exe";
const char kProductKey[] = "Software\\DUDireza";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\DUDiReza_V4";
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kProviderKey[] =
    "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\ZurivAvid VudUzud CSP V1 For TLK";
const char kStartMenu[] = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
const char kDesktop[] = "C:\\Users\\Public\\Desktop\\";
const char kIni[] = "C:\\Users\\Public\\DUDiReza\\DUDiReza.ini";
// The product's title in English: the Start-menu folder and the desktop
// shortcut.
const char kTitle[] = "RUZadevo Dur Azavozo Rozu - ES(VL)";

// A seeded drift: what is done to the installed machine, and the one
// finding a verification must report for it (its item's path or value name,
// and the problem).
struct Drift {
    const char* name;
    std::function<void(sim::Machine&, bool sixtyFourBit)> apply;
    std::function<std::string(bool sixtyFourBit)> item;
    const char* problem;
};

std::string SystemPath(bool sixtyFourBit, sim::View view, const std::string& name) {
    return std::string(sixtyFourBit && view == sim::View::k32 ? kSysWow : kSystem) + name;
}

std::string KeyToolLink() {
    return std::string(kStartMenu) + kTitle + "\\Key Manager.lnk";
}

std::string DesktopLink() {
    return std::string(kDesktop) + kTitle + ".lnk";
}

sim::RegKey* Key(sim::Machine& machine, const std::string& path, sim::View view) {
    return machine.FindKey(HKEY_LOCAL_MACHINE, path, view);
}

const std::vector<Drift>& Drifts() {
    static const std::vector<Drift> drifts = {
        {"a library deleted",
         [](sim::Machine& m, bool sixtyFourBit) {
             m.files.erase(SystemPath(sixtyFourBit, sim::View::k64,
                                      sixtyFourBit ? "VLCSP_pvbc_64.dll" : "VLCSP_pvbc.dll"));
         },
         [](bool sixtyFourBit) {
             return std::string(kSystem) + (sixtyFourBit ? "VLCSP_pvbc_64.dll" : "VLCSP_pvbc.dll");
         },
         "missing"},
        {"a library replaced by other bytes",
         [](sim::Machine& m, bool sixtyFourBit) {
             m.AddFile(SystemPath(sixtyFourBit, sim::View::k32, "PVCSP_V3.dll"),
                       "another vendor's library");
         },
         [](bool) { return std::string(kSystem) + "PVCSP_V3.dll"; }, "other bytes"},
        {"a provider's image path changed in one view",
         [](sim::Machine& m, bool sixtyFourBit) {
             m.SetString(HKEY_LOCAL_MACHINE, kProviderKey, "Image Path",
                         "C:\\Vendor\\other_csp.dll",
                         sixtyFourBit ? sim::View::k64 : sim::View::k32);
         },
         [](bool) { return std::string("HKLM\\") + kProviderKey + "\\Image Path"; }, "other value"},
        {"a COM registration removed from one view",
         [](sim::Machine& m, bool sixtyFourBit) {
             Key(m, ClassKey(sixtyFourBit ? "KeyWarden_64.dll" : "KeyWarden.dll"),
                 sixtyFourBit ? sim::View::k64 : sim::View::k32)
                 ->subkeys.erase("InprocServer32");
         },
         [](bool sixtyFourBit) {
             return "HKLM\\" + ClassKey(sixtyFourBit ? "KeyWarden_64.dll" : "KeyWarden.dll") +
                    "\\InprocServer32\\(default)";
         },
         "missing"},
        {"the desktop shortcut deleted",
         [](sim::Machine& m, bool) { m.files.erase(DesktopLink()); },
         [](bool) { return DesktopLink(); }, "missing"},
        {"the key tool's shortcut retargeted",
         [](sim::Machine& m, bool) {
             m.File(KeyToolLink())->link->target = "C:\\Tools\\other.exe";
         },
         [](bool) { return KeyToolLink(); }, "other value"},
        {"a log-on value deleted",
         [](sim::Machine& m, bool) {
             Key(m, kRunKey, sim::View::k32)->values.erase("VLReg_pvbc(user)");
         },
         [](bool) { return std::string("HKLM\\") + kRunKey + "\\VLReg_pvbc(user)"; }, "missing"},
        {"an uninstall value changed",
         [](sim::Machine& m, bool) {
             m.SetString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayVersion", "1,0,0,0");
         },
         [](bool) { return std::string("HKLM\\") + kUninstallKey + "\\DisplayVersion"; },
         "other value"},
        {"the INI file changed",
         [](sim::Machine& m, bool) { m.AddFile(kIni, "[Bank]\r\nUrl=http://elsewhere\r\n"); },
         [](bool) { return std::string(kIni); }, "other bytes"},
        {"the product version changed",
         [](sim::Machine& m, bool) {
             m.SetDword(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion", 5500);
         },
         [](bool) { return std::string("HKLM\\") + kProductKey + "\\TLKVersion"; }, "other value"},
    };
    return drifts;
}

// The machine as two installations are compared: the last-run record is
// each run's own, and so is the count of programs started (the machine keeps
// the log and the reports apart from its files).
MachineState Comparable(sim::Machine& machine) {
    MachineState state = StateOf(machine);
    for (auto it = state.values.begin(); it != state.values.end();)
        it = it->first.find("\nLASTRUN") != std::string::npos ? state.values.erase(it)
                                                              : std::next(it);
    state.launches = 0;
    return state;
}

std::string Differences(const MachineState& a, const MachineState& b) {
    std::string text;
    for (const std::string& change : setup_test::Diff(a, b))
        text += " " + change;
    if (a.links != b.links)
        text += " (shortcuts differ)";
    return text;
}

class CheckTest : public setup_test::SetupTest {
  protected:
    explicit CheckTest(bool sixtyFourBit) : sixtyFourBit_(sixtyFourBit) {}
    bool SixtyFourBit() const { return sixtyFourBit_; }

    // A new machine of the test's Windows with the product installed
    // cleanly (its registration server registering as Windows' does).
    void Installed() {
        NewMachine();
        if (SixtyFourBit())
            machine.Make64Bit();
        setup_test::SimulateRegistrationServers(machine);
        ASSERT_EQ(Run(kSetup, L"setup.exe /FullSilent"), 0);
        clean_ = Comparable(machine);
    }

    std::string Uninstaller() const {
        return std::string(SixtyFourBit() ? "C:\\Program Files (x86)" : "C:\\Program Files") +
               "\\DUDireza\\Uninstall.exe";
    }

    int Run(const std::string& module, const std::wstring& commandLine) {
        const int code =
            RunSilent(module, commandLine, "a check of the installation made the wizard");
        side_work::Finish();
        return code;
    }

    // The report of the last check, beside the log.
    std::string Report() { return machine.reports[machine.tempPath + "DUDiReza_Verify.txt"]; }

    // The report's finding lines.
    std::vector<std::string> Findings(const std::string& report, const char* heading) {
        std::vector<std::string> lines;
        size_t at = report.find(std::string("\n") + heading);
        if (at == std::string::npos)
            return lines;
        at = report.find('\n', at + 1);
        while (at != std::string::npos && report.compare(at + 1, 2, "  ") == 0) {
            const size_t end = report.find('\n', at + 1);
            lines.push_back(report.substr(at + 3, end - at - 3));
            at = end;
        }
        return lines;
    }

    MachineState clean_;

  private:
    const bool sixtyFourBit_;
};

class VerifyRepairTest : public CheckTest, public ::testing::WithParamInterface<bool> {
  protected:
    VerifyRepairTest() : CheckTest(GetParam()) {}
};

// 64-bit Windows, whose two views and two system directories an item can
// be mistaken in.
class OtherViewTest : public CheckTest {
  protected:
    OtherViewTest() : CheckTest(true) {}
};

TEST_P(VerifyRepairTest, ACleanInstallationVerifiesWholeInEveryLanguage) {
    for (LANGID language : {LANGID(0x0804), LANGID(0x0404), LANGID(0x0409)}) {
        NewMachine();
        machine.langId = language;
        State().language = FillCatalogue();
        if (SixtyFourBit())
            machine.Make64Bit();
        setup_test::SimulateRegistrationServers(machine);
        ASSERT_EQ(Run(kSetup, L"setup.exe /S"), 0) << language;
        EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), 0) << Report();
        EXPECT_NE(Report().find("result: whole"), std::string::npos) << Report();
        EXPECT_TRUE(Findings(Report(), "findings").empty()) << Report();
    }
}

TEST_P(VerifyRepairTest, EachDriftIsNamedAloneAndRepairedToTheCleanInstallation) {
    for (const Drift& drift : Drifts()) {
        SCOPED_TRACE(drift.name);
        Installed();
        drift.apply(machine, SixtyFourBit());
        const MachineState drifted = Comparable(machine);
        const size_t launches = machine.launches.size();

        EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), kExitDrifted);
        const std::vector<std::string> findings = Findings(Report(), "findings");
        ASSERT_EQ(findings.size(), 1u) << Report();
        EXPECT_EQ(
            findings[0].rfind(std::string(drift.problem) + ": " + drift.item(SixtyFourBit()), 0),
            0u)
            << findings[0];
        // Nothing changed, nothing started, nothing shown.
        EXPECT_EQ(Comparable(machine), drifted) << Differences(drifted, Comparable(machine));
        EXPECT_EQ(machine.launches.size(), launches);
        EXPECT_TRUE(machine.prompts.empty());

        // The repair runs from the installed uninstaller, which carries the
        // payload.
        EXPECT_EQ(Run(Uninstaller(), L"Uninstall.exe /Repair"), 0) << Report();
        EXPECT_EQ(Findings(Report(), "repaired").size(), 1u) << Report();
        EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), 0) << Report();
        EXPECT_EQ(Comparable(machine), clean_) << Differences(clean_, Comparable(machine));
        EXPECT_TRUE(machine.prompts.empty());
    }
}

TEST_P(VerifyRepairTest, AllDriftsAtOnceAreNamedAndRepaired) {
    Installed();
    std::vector<std::string> expected;
    for (const Drift& drift : Drifts()) {
        drift.apply(machine, SixtyFourBit());
        expected.push_back(std::string(drift.problem) + ": " + drift.item(SixtyFourBit()));
    }
    machine.AddFolder("C:\\Reports");
    const MachineState drifted = Comparable(machine);
    EXPECT_EQ(Run(kSetup, L"setup.exe /S /Verify=C:\\Reports\\report.json"), kExitDrifted);
    EXPECT_EQ(Comparable(machine), drifted) << Differences(drifted, Comparable(machine));
    const std::string json = machine.reports["C:\\Reports\\report.json"];
    EXPECT_NE(json.find("\"exitCode\": 1610"), std::string::npos) << json;
    EXPECT_NE(json.find("\"result\": \"drifted\""), std::string::npos) << json;
    machine.files.erase("C:\\Reports");

    EXPECT_EQ(Run(kSetup, L"setup.exe /Repair"), 0) << Report();
    std::vector<std::string> named = Findings(Report(), "drifted before the repair");
    ASSERT_EQ(named.size(), expected.size()) << Report();
    for (size_t i = 0; i < expected.size(); ++i) {
        bool found = false;
        for (const std::string& line : named)
            found = found || line.rfind(expected[i], 0) == 0;
        EXPECT_TRUE(found) << expected[i] << "\n" << Report();
    }
    EXPECT_TRUE(Findings(Report(), "findings").empty()) << Report();
    EXPECT_EQ(Comparable(machine), clean_) << Differences(clean_, Comparable(machine));
    // The record says what was repaired.
    const sim::RegValue* reason =
        machine.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunReason");
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(reason->Text().find("PVCSP_V3.dll"), std::string::npos) << reason->Text();
    EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunExitCode")->Dword(), 0u);
}

TEST_P(VerifyRepairTest, APlanOfARepairChangesNothing) {
    Installed();
    for (const Drift& drift : Drifts())
        drift.apply(machine, SixtyFourBit());
    const MachineState drifted = Comparable(machine);
    const size_t launches = machine.launches.size();
    const int code = Run(kSetup, L"setup.exe /Plan=C:\\plan.txt /Repair");
    EXPECT_EQ(Comparable(machine), drifted) << Differences(drifted, Comparable(machine));
    EXPECT_EQ(machine.launches.size(), launches);
    const std::string plan = machine.reports["C:\\plan.txt"];
    EXPECT_EQ(plan.rfind("Plan of a repair", 0), 0u) << plan;
    // The drifted items, and no other: the shortcuts that stand are read as
    // they are.
    for (const char* item : {"PVCSP_V3.dll", "VLReg_pvbc(user)", "Key Manager.lnk", "ES(VL).lnk",
                             "DisplayVersion", "TLKVersion", "DUDiReza.ini", "Image Path"}) {
        EXPECT_NE(plan.find(item), std::string::npos) << item << "\n" << plan;
    }
    EXPECT_EQ(plan.find("Uninstall.lnk"), std::string::npos) << plan;
    // The registration servers do not run in a plan: the class they would
    // register is still missing at the plan's second check.
    EXPECT_EQ(code, kExitDrifted) << plan;
}

TEST_P(VerifyRepairTest, ARepairOfAWholeInstallationChangesNothingAndStartsNothing) {
    Installed();
    const size_t launches = machine.launches.size();
    EXPECT_EQ(Run(kSetup, L"setup.exe /Repair"), 0);
    EXPECT_EQ(Comparable(machine), clean_) << Differences(clean_, Comparable(machine));
    EXPECT_EQ(machine.launches.size(), launches);
}

TEST_P(VerifyRepairTest, ALibraryInUseFollowsTheInstallationsRules) {
    // A loaded library is moved aside and replaced now; one held without
    // sharing gets its copy at the restart, which the repair's code asks for.
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "held without sharing" : "loaded");
        Installed();
        const std::string library = SystemPath(SixtyFourBit(), sim::View::k32, "PVCSP_V3.dll");
        sim::FileEntry& held = machine.AddFile(library, "another vendor's library");
        held.inUse = true;
        held.locked = locked;
        EXPECT_EQ(Run(kSetup, L"setup.exe /Repair"), locked ? kExitRestartRequired : 0) << Report();
        EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), locked ? kExitDrifted : 0) << Report();
        machine.Restart();
        EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), 0) << Report();
    }
}

TEST_P(VerifyRepairTest, OnlyTheUninstallerIsRestoredFromTheRunningImage) {
    Installed();
    machine.files.erase(Uninstaller());
    const size_t launches = machine.launches.size();
    EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), kExitDrifted);
    EXPECT_EQ(Findings(Report(), "findings").size(), 1u) << Report();
    EXPECT_EQ(Run(kSetup, L"setup.exe /Repair"), 0) << Report();
    EXPECT_EQ(machine.Read(Uninstaller()), machine.Read(kSetup));
    // No payload was needed: nothing was staged, nothing started.
    EXPECT_EQ(machine.launches.size(), launches);
    EXPECT_TRUE(machine.List(machine.tempPath).empty());
}

TEST_P(VerifyRepairTest, AFolderSwappedForALinkIsNeverWrittenThrough) {
    // A standard user may change the public profile: the INI file's folder
    // becomes a junction to the system directory, before a repair that runs
    // as SYSTEM.
    Installed();
    const std::string folder = "C:\\Users\\Public\\DUDiReza";
    machine.files.erase(std::string(kIni));
    machine.files.erase(folder);
    sim::FileEntry& junction = machine.AddFile(folder, "");
    junction.directory = true;
    junction.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    junction.reparsePoint = true;
    junction.reparseTarget = "C:\\Windows\\system32";
    const std::vector<std::string> system =
        machine.List(SystemPath(SixtyFourBit(), sim::View::k32, ""));

    EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), kExitDrifted);
    EXPECT_EQ(Run(kSetup, L"setup.exe /Repair"), 0) << Report();
    EXPECT_EQ(machine.List(SystemPath(SixtyFourBit(), sim::View::k32, "")), system);
    const sim::FileEntry* made = machine.File(folder);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->reparsePoint);
    EXPECT_EQ(Comparable(machine), clean_) << Differences(clean_, Comparable(machine));
}

TEST_P(VerifyRepairTest, APayloadThatCannotBeStagedRepairsNothing) {
    Installed();
    Drifts()[0].apply(machine, SixtyFourBit());
    const MachineState drifted = Comparable(machine);
    machine.resources.erase(Rows(PayloadSet::ProgramTools).begin()->resourceId);
    EXPECT_EQ(Run(kSetup, L"setup.exe /Repair"), kExitRunFailures) << Report();
    EXPECT_EQ(Comparable(machine), drifted) << Differences(drifted, Comparable(machine));
    EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunExitCode")->Dword(),
              static_cast<DWORD>(kExitRunFailures));
}

TEST_F(OtherViewTest, AnItemInTheOtherViewOnlyIsNamedSoAndRepairedInItsOwn) {
    Installed();
    // The 64-bit server's registration in the 32-bit view, the 64-bit
    // library in the 32-bit system directory.
    const std::string key = ClassKey("KeyWarden_64.dll") + "\\InprocServer32";
    const std::string server = std::string(kSystem) + "KeyWarden_64.dll";
    Key(machine, ClassKey("KeyWarden_64.dll"), sim::View::k64)->subkeys.erase("InprocServer32");
    machine.SetString(HKEY_LOCAL_MACHINE, key, "", server, sim::View::k32);
    const std::string library = machine.Read(std::string(kSystem) + "VLCSP_pvbc_64.dll");
    machine.files.erase(std::string(kSystem) + "VLCSP_pvbc_64.dll");
    machine.AddFile(std::string(kSysWow) + "VLCSP_pvbc_64.dll", library);

    EXPECT_EQ(Run(kSetup, L"setup.exe /Verify"), kExitDrifted);
    const std::vector<std::string> findings = Findings(Report(), "findings");
    ASSERT_EQ(findings.size(), 2u) << Report();
    EXPECT_EQ(
        findings[0].rfind("wrong view: " + std::string(kSystem) + "VLCSP_pvbc_64.dll [64-bit]", 0),
        0u)
        << findings[0];
    EXPECT_EQ(findings[1].rfind("wrong view: HKLM\\" + key + "\\(default) [64-bit]", 0), 0u)
        << findings[1];
    EXPECT_EQ(Run(kSetup, L"setup.exe /Repair"), 0) << Report();
    EXPECT_EQ(machine.Read(std::string(kSystem) + "VLCSP_pvbc_64.dll"), library);
    EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, key, "", sim::View::k64)->Text(), server);
}

INSTANTIATE_TEST_SUITE_P(Windows, VerifyRepairTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SixtyFourBit" : "ThirtyTwoBit";
                         });

TEST(CheckSwitchTest, WholeArgumentsInAnyCaseTheLastOneCounting) {
    struct Case {
        std::vector<std::wstring> arguments;
        bool verify;
        const char* path;
        bool repair;
    };
    const Case cases[] = {
        {{L"/Verify"}, true, "", false},
        {{L"/verify=C:\\Reports\\pc.json"}, true, "C:\\Reports\\pc.json", false},
        {{L"/VERIFY=C:\\a.txt", L"/Verify"}, true, "", false},
        {{L"/S", L"/Repair"}, false, "", true},
        {{L"/rEpAiR", L"/Verify=\\\\share\\pc.txt"}, true, "\\\\share\\pc.txt", true},
        // Not whole: nothing asked.
        {{L"/VerifyAll", L"/Repairs", L"Verify", L"-Verify"}, false, "", false},
        // A path that is not plain ASCII is not taken: the default place.
        {{L"/Verify=C:\\\u62a5\u544a.json"}, true, "", false},
    };
    for (const Case& c : cases) {
        const RunRequest request = ParseRunRequest(c.arguments, "C:\\setup.exe");
        EXPECT_EQ(request.verify, c.verify) << c.path;
        EXPECT_EQ(request.verifyPath, c.path);
        EXPECT_EQ(request.repair, c.repair) << c.path;
    }
}

// What is not this setup's installation is reported so, and left alone.
class CheckRefusalTest : public setup_test::SetupTest {};

TEST_F(CheckRefusalTest, NothingInstalledAnotherEditionAHigherVersionOrARunAtWorkChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> prepare;
        int code;
    };
    const Case cases[] = {
        {"nothing installed", [](sim::Machine&) {}, kExitNotInstalled},
        {"a higher version",
         [](sim::Machine& m) { m.SetDword(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion", 5700); },
         kExitRefused},
        {"the manager edition",
         [](sim::Machine& m) {
             m.SetString(HKEY_LOCAL_MACHINE, kRunKey, "VLReg_pvbc(man)", "C:\\Man\\VLReg_pvbc.exe");
         },
         kExitRefused},
        // A check while a run of the setup is at work would read its half.
        {"another run at work", [](sim::Machine& m) { m.mutexes["DUDiReza_Mutext_V4_0"] = 1; },
         kExitAlreadyRunning},
    };
    for (const Case& c : cases) {
        for (const wchar_t* command : {L"setup.exe /Verify", L"setup.exe /Repair"}) {
            NewMachine();
            NewProcess();
            c.prepare(machine);
            const MachineState before = Comparable(machine);
            run_test::NoWizard wizard("a check made the wizard");
            machine.commandLine = command;
            EXPECT_EQ(InitInstance(wizard), c.code) << c.name;
            EXPECT_EQ(Comparable(machine), before)
                << c.name << Differences(before, Comparable(machine));
            EXPECT_TRUE(machine.prompts.empty()) << c.name;
            EXPECT_TRUE(machine.launches.empty()) << c.name;
        }
    }
}

}  // namespace
