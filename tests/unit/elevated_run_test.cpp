// A standard user against an elevated run. Banks roll the setup out as
// SYSTEM, whose temporary folder (C:\Windows\TEMP) every user may make files
// and folders in; a teller's account, or malware in a teller's session, may
// leave there whatever it likes, start the setup's mutex first, or own the
// folder the setup was started from. Each case runs start-up and the whole
// full-silent run on the simulated machine, and checks that the run starts,
// copies, loads and registers nothing it did not write itself, and ends with
// the code that tells what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/run_request.h"
#include "core/run_outcome.h"
#include "install/staging.h"
#include "platform/rules/security_descriptor.h"
#include "platform/setup_log.h"
#include "tests/machine/machine.h"
#include "tests/unit/fake_wizard.h"
#include "tests/unit/setup_fixture.h"

namespace {

using setup_test::BlobText;

const char kTeller[] = "S-1-5-21-1000-2000-3000-1002";
const char kSharedTemp[] = "C:\\Windows\\TEMP\\";
const char kProgramFolder[] = "C:\\Program Files\\DUDireza\\";
const char kProductKey[] = "Software\\DUDireza";

// The list Windows gives C:\Windows\Temp: every user may make files and
// folders there (and keeps full control of what they made).
void ShareAsWindowsTemp(sim::Machine& machine, std::string folder) {
    folder.pop_back();
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    sim::FileSecurity& security = machine.File(folder)->security;
    security.explicitDacl = true;
    security.protectedDacl = true;
    security.owner = "S-1-5-18";
    security.aces = {
        {"S-1-3-0", FILE_ALL_ACCESS, inherit | rules::kInheritOnlyAce, 0},
        {"S-1-5-18", FILE_ALL_ACCESS, inherit, 0},
        {"S-1-5-32-544", FILE_ALL_ACCESS, inherit, 0},
        {"S-1-5-32-545",
         FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | FILE_LIST_DIRECTORY | SYNCHRONIZE,
         CONTAINER_INHERIT_ACE, 0},
    };
}

class ElevatedRunTest : public setup_test::SetupTest {
  protected:
    ElevatedRunTest() { machine.services["GdcaTLKDaemon"] = sim::Service{}; }

    int Run(const std::wstring& commandLine = L"setup.exe /FullSilent") {
        return RunSilent(machine.modulePath, commandLine);
    }
    int Remove() {
        machine.modulePath = std::string(kProgramFolder) + "Uninstall.exe";
        return Run();
    }

    // As a deployment tool runs the setup: SYSTEM, with the shared TEMP.
    void AsSystem() {
        machine.userSid = "S-1-5-18";
        machine.tempPath = kSharedTemp;
    }

    // What a teller leaves: owned by them, open to everyone, read-only and
    // closed to everyone else's changes.
    sim::FileEntry& Plant(const std::string& path, const std::string& bytes = "MZ planted") {
        sim::FileEntry& file = machine.AddFile(path, bytes);
        file.attributes = FILE_ATTRIBUTE_READONLY;
        file.deniesChanges = true;
        file.security.owner = kTeller;
        return file;
    }
    void PlantFolder(const std::string& folder) {
        machine.AddFolder(folder);
        machine.File(folder)->deniesChanges = true;
        machine.File(folder)->security.owner = kTeller;
    }

    bool Logged(const std::string& text) const {
        return std::any_of(
            machine.logLines.begin(), machine.logLines.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
    std::string LastRunReason() {
        const sim::RegValue* value =
            machine.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunReason");
        return value ? value->Text() : "";
    }
};

TEST_F(ElevatedRunTest, NothingLeftInTheSharedTemporaryFolderIsStartedCopiedOrLoaded) {
    AsSystem();
    // The old work folder's name, closed to the setup, with a program of each
    // name the run starts from it, a library of the manifest and one that the
    // companion setups would load from their own folder; and a self-delete
    // library of the helper's name.
    const std::string old = std::string(kSharedTemp) + "DUDiReza";
    PlantFolder(old);
    for (const char* name : {"CryptoKit.TLK.exe", "CFCASetup_LC_x64.exe", "GDCADUDireza_Setup.exe",
                             "TLKUp.exe", "VLTokenAPI_pvbc.dll", "KeyWarden.dll", "version.dll"}) {
        Plant(old + "\\" + name);
    }
    Plant(std::string(kSharedTemp) + "TraceWipe.dll");

    ASSERT_EQ(Run(), 0);

    const std::string work = setup_test::FirstWorkFolder(machine);
    for (const sim::Launch& launch : machine.launches) {
        SCOPED_TRACE(launch.commandLine);
        EXPECT_EQ(sim::Fold(launch.commandLine).find(sim::Fold(old + "\\")), std::string::npos);
        EXPECT_NE(launch.image, "MZ planted");
        // What starts from the work folder is the payload, byte for byte.
        if (sim::Fold(launch.file).rfind(sim::Fold(work), 0) != 0)
            continue;
        const std::string name = launch.file.substr(work.size());
        for (const PayloadEntry& row : Rows(PayloadSet::ProgramTools)) {
            if (sim::Fold(name) == sim::Fold(row.fileName)) {
                EXPECT_EQ(launch.image, BlobText(row.resourceId));
            }
        }
    }
    EXPECT_EQ(machine.Read(std::string(kProgramFolder) + "CryptoKit.TLK.exe"), BlobText(228));
    EXPECT_EQ(machine.Read("C:\\Windows\\system32\\VLTokenAPI_pvbc.dll"), BlobText(138));
    EXPECT_EQ(machine.Read("C:\\Windows\\system32\\KeyWarden.dll"), BlobText(142));
    EXPECT_FALSE(machine.Exists(work));

    ASSERT_EQ(Remove(), 0);

    ASSERT_FALSE(machine.launches.empty());
    const sim::Launch& helper = machine.launches.back();
    EXPECT_NE(helper.commandLine.find("_TraceWipe@16"), std::string::npos);
    EXPECT_EQ(helper.commandLine.find(std::string(kSharedTemp) + "TraceWipe.dll"),
              std::string::npos);
    EXPECT_EQ(helper.image, "MZ");  // rundll32 itself
    // What the teller left stays theirs, untouched.
    for (const std::string& name : machine.List(old))
        EXPECT_EQ(machine.Read(old + "\\" + name), "MZ planted") << name;
    EXPECT_EQ(machine.Read(std::string(kSharedTemp) + "TraceWipe.dll"), "MZ planted");
}

TEST_F(ElevatedRunTest, TheSetupsFileSwappedDuringTheRunDoesNotBecomeTheUninstaller) {
    // The owner of the Downloads folder renames the running setup while a
    // companion setup runs and puts another program under its name.
    bool renamed = true;
    const std::string setup = machine.modulePath;
    auto swap = [&](const std::string&) {
        renamed = os::MoveFileExA(setup.c_str(), "C:\\Downloads\\old.exe", 0) != FALSE;
        if (renamed)
            machine.AddFile(setup, "MZ attacker");
    };
    // The kits' setups run from a work folder of a name only the run knows:
    // every program started takes the swap.
    for (const PayloadEntry& row : Rows(PayloadSet::ProgramTools))
        machine.programs[setup_test::FirstWorkFolder(machine) + row.fileName].run = swap;

    ASSERT_EQ(Run(), 0);

    EXPECT_FALSE(renamed);
    EXPECT_EQ(machine.Read(setup), "MZ setup");
    EXPECT_EQ(machine.Read(std::string(kProgramFolder) + "Uninstall.exe"), "MZ setup");
    // Once the run ends the file is the user's again.
    EXPECT_TRUE(os::MoveFileExA(setup.c_str(), "C:\\Downloads\\old.exe", 0));
}

TEST_F(ElevatedRunTest, WithoutItsOwnFileHeldTheSetupPlacesNoUninstaller) {
    // Held by another program without sharing from before the setup started:
    // start-up cannot hold it, and no copy is taken by its name.
    machine.File(machine.modulePath)->locked = true;

    EXPECT_EQ(Run(), 1603);

    EXPECT_FALSE(machine.Exists(std::string(kProgramFolder) + "Uninstall.exe"));
    EXPECT_TRUE(Logged("the setup's own file could not be held"));
}

// Cases that each need a machine of their own (NewMachine).
class ElevatedRunCasesTest : public setup_test::SetupTest {};

TEST_F(ElevatedRunCasesTest, AStagingThatCannotCompletePlacesNothingAndStartsTheServiceAgain) {
    struct Case {
        const char* name;
        bool serviceRunning;
        std::function<void(sim::Machine&)> fault;
    };
    const Case cases[] = {
        {"a full disk, the service running", true, [](sim::Machine& m) { m.diskSpaceLeft = 60; }},
        {"a full disk, the service stopped", false, [](sim::Machine& m) { m.diskSpaceLeft = 60; }},
        {"a blob missing from the setup", true, [](sim::Machine& m) { m.resources.erase(160); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& fresh = NewMachine();
        fresh.services["GdcaTLKDaemon"] = sim::Service{};
        if (!c.serviceRunning)
            fresh.services["GdcaTLKDaemon"].state = SERVICE_STOPPED;
        fresh.AddProcess("TLKUsbKeyTools.exe");
        c.fault(fresh);
        fresh.commandLine = L"setup.exe /FullSilent";
        run_test::NoWizard wizard("a silent run made the wizard");

        EXPECT_EQ(InitInstance(wizard), 1603);

        // Nothing started, ended or placed; the service as it was found.
        EXPECT_TRUE(fresh.launches.empty());
        EXPECT_TRUE(fresh.IsRunning("TLKUsbKeyTools.exe"));
        EXPECT_FALSE(fresh.Exists("C:\\Program Files\\DUDireza"));
        EXPECT_FALSE(fresh.Exists("C:\\Windows\\system32\\VLTokenAPI_pvbc.dll"));
        EXPECT_EQ(fresh.services["GdcaTLKDaemon"].state,
                  static_cast<DWORD>(c.serviceRunning ? SERVICE_RUNNING : SERVICE_STOPPED));
        EXPECT_EQ(fresh.services["GdcaTLKDaemon"].startRequests, c.serviceRunning ? 1 : 0);
        EXPECT_TRUE(fresh.List("C:\\Users\\Ann\\AppData\\Local\\Temp").empty());
        // The record says why.
        const sim::RegValue* code =
            fresh.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunExitCode");
        const sim::RegValue* reason =
            fresh.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunReason");
        ASSERT_TRUE(code && reason);
        EXPECT_EQ(code->Dword(), 1603u);
        EXPECT_EQ(reason->Text().rfind("the payload could not be staged", 0), 0u) << reason->Text();
        EXPECT_NE(fresh.logLines.back().find("exit code 1603: the payload could not be staged"),
                  std::string::npos)
            << fresh.logLines.back();
    }
}

TEST_F(ElevatedRunCasesTest, AMutexAStandardUserMadeFirstKeepsNoRunAway) {
    struct Case {
        const char* name;
        const char* owner;  // "": Windows reports none
        bool deniesOpen;
        int code;
    };
    const Case cases[] = {
        {"made by a teller", kTeller, false, 0},
        {"made by a teller who shut others out", kTeller, true, 0},
        {"another run's, as an administrator", "S-1-5-32-544", false, 1618},
        {"another run's, as SYSTEM", "S-1-5-18", false, 1618},
        {"another run's, owned by this run's own user", "S-1-5-21-1000-2000-3000-1001", false,
         1618},
        {"its owner not reported", "", false, 1618},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& fresh = NewMachine();
        fresh.mutexes["DUDiReza_Mutext_V4_0"] = 1;
        fresh.mutexOwners["DUDiReza_Mutext_V4_0"] = c.owner;
        if (c.deniesOpen)
            fresh.mutexesDenyingOpen.insert("DUDiReza_Mutext_V4_0");
        fresh.commandLine = L"setup.exe /FullSilent";
        run_test::NoWizard wizard("a silent run made the wizard");

        EXPECT_EQ(InitInstance(wizard), c.code);

        EXPECT_EQ(fresh.Exists("C:\\Program Files\\DUDireza\\Uninstall.exe"), c.code == 0);
    }
}

TEST_F(ElevatedRunCasesTest, ALogMadeFirstByAnotherUserIsOnlyWrittenWhenItIsAPlainFileOfTheRun) {
    struct Case {
        const char* name;
        std::function<void(sim::FileEntry&)> shape;
        bool used;
    };
    const Case cases[] = {
        {"a plain file of the Administrators", [](sim::FileEntry&) {}, true},
        {"a plain file of the run's own account",
         [](sim::FileEntry& f) { f.security.owner = "S-1-5-21-1000-2000-3000-1001"; }, true},
        {"a plain file of SYSTEM", [](sim::FileEntry& f) { f.security.owner = "S-1-5-18"; }, true},
        // Its maker may read every line the run writes, and change them after.
        {"a plain file a teller made, open to everyone",
         [](sim::FileEntry& f) {
             f.security.owner = kTeller;
             f.security.explicitDacl = true;
             f.security.nullDacl = true;
         },
         false},
        {"a link to a system file",
         [](sim::FileEntry& f) {
             f.reparsePoint = true;
             f.reparseTarget = "C:\\Windows\\system32\\config.sys";
         },
         false},
        {"a second name of a system file", [](sim::FileEntry& f) { f.links = 2; }, false},
        {"a folder", [](sim::FileEntry& f) { f.directory = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& fresh = NewMachine();
        const std::string log = fresh.tempPath + "DUDiReza_Setup.log";
        c.shape(fresh.AddFile(log, ""));
        fresh.commandLine = L"setup.exe /FullSilent";
        run_test::NoWizard wizard("a silent run made the wizard");

        EXPECT_EQ(InitInstance(wizard), 0);

        ASSERT_FALSE(fresh.logFiles.empty());
        if (c.used) {
            EXPECT_EQ(fresh.logFiles.back(), log);
        } else {
            // A file of its own beside it, named in the record.
            EXPECT_EQ(fresh.logFiles.back().rfind(fresh.tempPath + "DUDiReza_Setup_", 0), 0u)
                << fresh.logFiles.back();
            EXPECT_EQ(fresh.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunLog")->Text(),
                      fresh.logFiles.back());
            EXPECT_TRUE(std::any_of(
                fresh.logLines.begin(), fresh.logLines.end(), [&](const std::string& line) {
                    return line.find("the log does not go to " + log) != std::string::npos;
                }));
        }
    }
}

// The same rule for every file the run writes its output to: a log named
// on the command line, a plan, a report. A file on a share is the share's
// to judge: its owner is the server's account of whoever made it (for
// SYSTEM, the computer's account), which this computer cannot tell.
TEST_F(ElevatedRunCasesTest, APlanOrReportAnotherUserMadeFirstIsNotWritten) {
    struct Case {
        const char* name;
        const wchar_t* commandLine;
        const char* file;
        const char* owner;
        bool written;
    };
    const char kComputerAccount[] = "S-1-5-21-7000-8000-9000-1105";
    const Case cases[] = {
        {"a plan a teller made", L"setup.exe /FullSilent /Plan=C:\\Reports\\plan.txt",
         "C:\\Reports\\plan.txt", kTeller, false},
        {"a plan of the Administrators", L"setup.exe /FullSilent /Plan=C:\\Reports\\plan.txt",
         "C:\\Reports\\plan.txt", "S-1-5-32-544", true},
        {"a report a teller made", L"setup.exe /FullSilent /Verify=C:\\Reports\\pc.json",
         "C:\\Reports\\pc.json", kTeller, false},
        {"a report on a share under a drive letter, the computer's own",
         L"setup.exe /FullSilent /Verify=Z:\\Reports\\pc.json", "Z:\\Reports\\pc.json",
         kComputerAccount, true},
        {"a log named on the command line, a teller's",
         L"setup.exe /FullSilent /LOG=C:\\Reports\\setup.log", "C:\\Reports\\setup.log", kTeller,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& fresh = NewMachine();
        fresh.drives['Z'] = DRIVE_REMOTE;
        fresh.AddFile(c.file, "made first").security.owner = c.owner;
        fresh.commandLine = c.commandLine;
        run_test::NoWizard wizard("a silent run made the wizard");

        InitInstance(wizard);

        const bool log = std::string(c.file).find(".log") != std::string::npos;
        if (log) {
            ASSERT_FALSE(fresh.logFiles.empty());
            EXPECT_EQ(fresh.logFiles.back() == c.file, c.written) << fresh.logFiles.back();
        } else {
            EXPECT_EQ(fresh.reports.count(c.file), c.written ? 1u : 0u);
        }
        if (!c.written) {
            EXPECT_TRUE(std::any_of(
                fresh.logLines.begin(), fresh.logLines.end(), [&](const std::string& line) {
                    return line.find(std::string(c.file) + " belongs to " + c.owner) !=
                           std::string::npos;
                }));
        }
    }
}

// The default log goes to the temporary folder unless others may make or
// change files there (SYSTEM's C:\Windows\TEMP, and a service account's
// where it is that folder), whoever runs the setup; then to the folder
// GetTempPath2A gives under the same rule (SYSTEM's, on newer Windows); else
// to the Windows folder's Logs.
TEST_F(ElevatedRunCasesTest, TheLogShunsATemporaryFolderOthersMayWriteIn) {
    struct Case {
        const char* name;
        const char* user;
        const char* tempPath;
        bool shared;
        const char* tempPath2;  // null: Windows without GetTempPath2A
        const char* log;
    };
    const char kService[] = "S-1-5-21-1000-2000-3000-1500";
    const char kSystemProfileTemp[] =
        "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp\\";
    const Case cases[] = {
        {"SYSTEM on Windows with GetTempPath2A", "S-1-5-18", kSharedTemp, true,
         "C:\\Windows\\SystemTemp\\", "C:\\Windows\\SystemTemp\\DUDiReza_Setup.log"},
        {"SYSTEM on older Windows", "S-1-5-18", kSharedTemp, true, nullptr,
         "C:\\Windows\\Logs\\DUDiReza_Setup.log"},
        {"a service account whose TEMP is the shared one", kService, kSharedTemp, true, kSharedTemp,
         "C:\\Windows\\Logs\\DUDiReza_Setup.log"},
        {"SYSTEM with a TEMP of its own profile", "S-1-5-18", kSystemProfileTemp, false, nullptr,
         "C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp\\"
         "DUDiReza_Setup.log"},
        {"an administrator with her own TEMP", "S-1-5-21-1000-2000-3000-1001", setup_test::kTemp,
         false, setup_test::kTemp, "C:\\Users\\Ann\\AppData\\Local\\Temp\\DUDiReza_Setup.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& fresh = NewMachine();
        fresh.userSid = c.user;
        fresh.tempPath = c.tempPath;
        fresh.AddFolder(c.tempPath);
        if (c.shared)
            ShareAsWindowsTemp(fresh, c.tempPath);
        if (c.tempPath2) {
            fresh.tempPath2 = c.tempPath2;
            fresh.AddFolder(c.tempPath2);
        }
        fresh.commandLine = L"setup.exe /FullSilent";
        run_test::NoWizard wizard("a silent run made the wizard");

        EXPECT_EQ(InitInstance(wizard), 0);

        ASSERT_FALSE(fresh.logFiles.empty());
        EXPECT_EQ(fresh.logFiles.back(), c.log);
    }
}

TEST_F(ElevatedRunCasesTest, ALogOrPlanNamingADeviceIsRefused) {
    struct Case {
        const wchar_t* commandLine;
        bool prompt;
    };
    const Case cases[] = {
        {L"setup.exe /FullSilent /LOG=CON", false},
        {L"setup.exe /FullSilent /LOG=\\\\.\\pipe\\setup", false},
        {L"setup.exe /S /LOG=C:\\Logs\\nul.txt", true},
        {L"setup.exe /FullSilent /Plan=COM1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine, c.commandLine + std::wcslen(c.commandLine)));
        sim::Machine& fresh = NewMachine();
        fresh.commandLine = c.commandLine;
        run_test::NoWizard wizard("a refused run made the wizard");

        EXPECT_EQ(InitInstance(wizard), 1639);

        EXPECT_FALSE(fresh.Exists("C:\\Program Files\\DUDireza"));
        EXPECT_TRUE(fresh.reports.empty());
        ASSERT_EQ(fresh.prompts.size(), c.prompt ? 1u : 0u);
        if (c.prompt) {
            EXPECT_EQ(fresh.prompts[0].text,
                      "The log or plan file named on the command line is a device, not a file. "
                      "Please name a file.");
        }
        // The log itself goes to its usual place and says why.
        EXPECT_EQ(fresh.logFiles.back(), fresh.tempPath + "DUDiReza_Setup.log");
        EXPECT_NE(fresh.logLines.back().find("exit code 1639"), std::string::npos);
    }
}

TEST(DevicePathTest, DevicesAreToldFromFiles) {
    struct Case {
        const char* path;
        bool device;
    };
    const Case cases[] = {
        {"CON", true},
        {"nul", true},
        {"C:\\Logs\\NUL.txt", true},
        {"C:\\Logs\\com1", true},
        {"LPT9.log", true},
        {"CONOUT$", true},
        {"aux ", true},
        {"\\\\.\\pipe\\setup", true},
        {"\\\\.\\C:", true},
        {"\\\\?\\GLOBALROOT\\Device\\Null", true},
        {"C:\\Logs\\setup.log", false},
        {"C:\\Logs\\console.log", false},
        {"C:\\Logs\\COM10.log", false},
        {"\\\\server\\share\\setup.log", false},
        {"\\\\?\\C:\\Logs\\setup.log", false},
        {"\\\\?\\UNC\\server\\share\\setup.log", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDevicePath(c.path), c.device) << c.path;
}

}  // namespace
