// What the companion kits' programs get from an elevated run, and which of
// the uninstallers found on the machine it starts at all. A kit's setup or
// uninstaller (NSIS, Inno Setup) unpacks its own code into TEMP and loads
// libraries along PATH: each gets a temporary folder of the run's own,
// removed after it ended, and the system's search path. An uninstaller is
// started only from an absolute path on a fixed disk whose folder and file
// nobody but the administrators can change, and it is held from its check
// until it has started.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/child_environment.h"
#include "core/program_place.h"
#include "core/run_outcome.h"
#include "core/security.h"
#include "platform/rules/security_descriptor.h"
#include "install/staging.h"
#include "platform/binding.h"
#include "platform/setup_log.h"
#include "remove/companion_kits.h"
#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"
#include "tests/unit/setup_fixture.h"

namespace {

const char kSystemSid[] = "S-1-5-18";
const char kAdministrators[] = "S-1-5-32-544";
const char kUsers[] = "S-1-5-32-545";
const char kAuthenticatedUsers[] = "S-1-5-11";
const char kTeller[] = "S-1-5-21-1000-2000-3000-1002";
const char kCryptoKitEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CryptoKit.TLK";
const char kChainEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\CFCA CertChain Tools 1.7";
const char kSearchPath[] =
    "C:\\Windows\\system32;C:\\Windows;C:\\Windows\\system32\\Wbem;"
    "C:\\Windows\\system32\\WindowsPowerShell\\v1.0";
const DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

std::string Value(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& entry : environment) {
        if (sim::Fold(entry.substr(0, entry.find('=', 1))) == sim::Fold(name))
            return entry.substr(entry.find('=', 1) + 1);
    }
    return "(none)";
}

int Count(const std::vector<std::string>& environment, const std::string& name) {
    return static_cast<int>(
        std::count_if(environment.begin(), environment.end(), [&](const std::string& entry) {
            return sim::Fold(entry.substr(0, entry.find('=', 1))) == sim::Fold(name);
        }));
}

class KitProgramsTest : public setup_test::SetupTest {
  protected:
    KitProgramsTest() { StartLog(); }
    // The log's lines reach the machine once its place is settled.
    void StartLog() { setup_log::Begin("", machine.tempPath, "kit programs test"); }
    void Record(const char* key, const std::string& command) {
        machine.SetString(HKEY_LOCAL_MACHINE, key, "UninstallString", command);
    }
    // A file or folder with its own protected list and owner.
    static void Protect(sim::FileEntry& entry, const std::string& owner,
                        std::vector<sim::AceRecord> aces) {
        entry.security.explicitDacl = true;
        entry.security.protectedDacl = true;
        entry.security.owner = owner;
        entry.security.aces = std::move(aces);
    }
    bool Logged(const std::string& text) const {
        return std::any_of(
            machine.logLines.begin(), machine.logLines.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
};

// ---- the environment ------------------------------------------------------------

TEST(ChildEnvironmentBlockTest, TempTmpAndPathAreReplacedWhateverTheirCaseAndTheRestKept) {
    struct Case {
        const char* name;
        std::vector<std::wstring> inherited;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"the usual names",
         {L"=C:=C:\\Downloads", L"ComSpec=C:\\Windows\\system32\\cmd.exe",
          L"Path=C:\\Windows\\system32;C:\\Users\\Ann\\bin", L"SystemRoot=C:\\Windows",
          L"TEMP=C:\\Windows\\TEMP", L"TMP=C:\\Windows\\TEMP", L"windir=C:\\Windows"},
         {L"=C:=C:\\Downloads", L"ComSpec=C:\\Windows\\system32\\cmd.exe", L"Path=P",
          L"SystemRoot=C:\\Windows", L"TEMP=T", L"TMP=T", L"windir=C:\\Windows"}},
        {"names in other cases, twice",
         {L"path=C:\\Tools", L"PATH=C:\\Other", L"temp=C:\\Temp", L"Tmp=C:\\Temp",
          L"USERPROFILE=C:\\Users\\Ann"},
         {L"Path=P", L"TEMP=T", L"TMP=T", L"USERPROFILE=C:\\Users\\Ann"}},
        {"none of them", {L"A=1", L"Zeta=2"}, {L"A=1", L"Path=P", L"TEMP=T", L"TMP=T", L"Zeta=2"}},
        {"names that only begin like them",
         {L"PATHEXT=.EXE", L"TEMPLATE=x", L"TMPDIR=y"},
         {L"Path=P", L"PATHEXT=.EXE", L"TEMP=T", L"TEMPLATE=x", L"TMP=T", L"TMPDIR=y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WCHAR> inherited;
        for (const std::wstring& entry : c.inherited) {
            inherited.insert(inherited.end(), entry.begin(), entry.end());
            inherited.push_back(0);
        }
        inherited.push_back(0);
        std::vector<WCHAR> expected;
        for (const std::wstring& entry : c.expected) {
            expected.insert(expected.end(), entry.begin(), entry.end());
            expected.push_back(0);
        }
        expected.push_back(0);

        EXPECT_EQ(child_environment::Block(inherited.data(), L"T", L"P"), expected);
    }
}

// Every kit program, as every account that runs the setup: TEMP and TMP
// name a new protected folder of the run's own, in the place the run makes
// its folders, gone once the program ended; PATH holds the system's folders
// only; the rest of the setup's environment goes along.
TEST_F(KitProgramsTest, EveryKitProgramGetsATemporaryFolderOfItsOwnAndTheSystemsSearchPath) {
    struct Account {
        const char* name;
        const char* user;
        const char* tempPath;
        const char* tempPath2;  // null: Windows without GetTempPath2A
        const char* place;      // where its folders are made
    };
    const Account accounts[] = {
        {"an administrator", "S-1-5-21-1000-2000-3000-1001", setup_test::kTemp, nullptr,
         setup_test::kTemp},
        {"SYSTEM on Windows with GetTempPath2A", kSystemSid, "C:\\Windows\\TEMP\\",
         "C:\\Windows\\SystemTemp\\", "C:\\Windows\\SystemTemp\\"},
        {"SYSTEM on older Windows", kSystemSid, "C:\\Windows\\TEMP\\", nullptr,
         "C:\\Windows\\TEMP\\"},
    };
    struct Program {
        const char* name;
        std::function<std::string(sim::Machine&)> prepare;  // answers the program's path
        std::function<void()> run;
    };
    const Program programs[] = {
        {"the GDCA setup from the work folder",
         [](sim::Machine&) {
             StageWorkFolder();
             return WorkFolder() + "GDCADUDireza_Setup.exe";
         },
         [] { RunGdcaKit(true); }},
        {"the GDCA uninstaller",
         [](sim::Machine& m) {
             const std::string file = "C:\\Program Files\\GDCADUDireza\\unins000.exe";
             m.AddFile(file, "MZ gdca");
             return file;
         },
         [] { RunGdcaKit(false); }},
        {"a recorded uninstaller",
         [](sim::Machine& m) {
             const std::string file = "C:\\Program Files\\CFCA\\CryptoKit.TLK\\uninst.exe";
             m.AddFile(file, "MZ cryptokit");
             m.SetString(HKEY_LOCAL_MACHINE, kCryptoKitEntry, "UninstallString", file);
             return file;
         },
         [] { RunCompanionUninstallers(false); }},
    };
    for (const Account& account : accounts) {
        for (const Program& program : programs) {
            SCOPED_TRACE(std::string(account.name) + ", " + program.name);
            NewMachine();
            machine.userSid = account.user;
            machine.tempPath = account.tempPath;
            machine.AddFolder(account.tempPath);
            if (account.tempPath2) {
                machine.tempPath2 = account.tempPath2;
                machine.AddFolder(account.tempPath2);
            }
            const std::string file = program.prepare(machine);
            // What the program finds while it runs, and what it leaves: files
            // and a folder of its own in its TEMP.
            std::string temp;
            bool tempProtected = false;
            machine.programs[file].run = [&](const std::string&) {
                temp = Value(machine.launches.back().environment, "TEMP");
                const sim::FileEntry* folder = machine.File(temp);
                tempProtected = folder && folder->directory && folder->security.protectedDacl &&
                                folder->security.owner == kAdministrators;
                machine.AddFile(temp + "\\nsq1.tmp\\System.dll", "plug-in");
                machine.AddFile(temp + "\\uninst.log", "log");
            };

            program.run();

            ASSERT_EQ(machine.launches.size(), 1u);
            const sim::Launch& launch = machine.launches[0];
            EXPECT_EQ(launch.file, file);
            EXPECT_FALSE(launch.inheritedEnvironment);
            EXPECT_EQ(temp.rfind(std::string(account.place) + child_environment::kFolderPrefix, 0),
                      0u)
                << temp;
            EXPECT_EQ(temp.size(), std::string(account.place).size() + 12 + 16) << temp;
            EXPECT_TRUE(tempProtected);
            EXPECT_EQ(Value(launch.environment, "TMP"), temp);
            EXPECT_EQ(Value(launch.environment, "Path"), kSearchPath);
            for (const char* name : {"TEMP", "TMP", "Path"})
                EXPECT_EQ(Count(launch.environment, name), 1) << name;
            EXPECT_EQ(Value(launch.environment, "ComSpec"), "C:\\Windows\\system32\\cmd.exe");
            EXPECT_EQ(Value(launch.environment, "SystemRoot"), "C:\\Windows");
            // Gone, with all it held, and nothing waits for a restart.
            EXPECT_FALSE(machine.Exists(temp));
            EXPECT_TRUE(machine.PendingOperations().empty());
            EXPECT_EQ(run_outcome::FailureCount(), 0);
            EXPECT_FALSE(run_outcome::RestartPending());
        }
    }
}

// A part of the program that runs on from its TEMP after the program ended
// (an uninstaller's copy of itself) keeps what it holds until the restart,
// which deletes it and the folder; nothing needs that restart, and the next
// kit's start tries again.
TEST_F(KitProgramsTest, WhatRunsOnFromTheTemporaryFolderGoesAtTheRestart) {
    const std::string file = "C:\\Program Files\\CFCA\\CryptoKit.TLK\\uninst.exe";
    machine.AddFile(file, "MZ");
    Record(kCryptoKitEntry, file);
    std::string temp;
    machine.programs[file].run = [&](const std::string&) {
        temp = Value(machine.launches.back().environment, "TEMP");
        machine.AddFile(temp + "\\~nsu.tmp\\Au_.exe", "MZ copy").inUse = true;
        machine.AddFile(temp + "\\~nsu.tmp\\done.txt", "");
    };

    RunCompanionUninstallers(false);

    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(machine.Exists(temp + "\\~nsu.tmp\\Au_.exe"));
    EXPECT_FALSE(machine.Exists(temp + "\\~nsu.tmp\\done.txt"));
    const std::vector<sim::PendingOperation> expected = {
        {temp + "\\~nsu.tmp\\Au_.exe", "", false},
        {temp + "\\~nsu.tmp", "", false},
        {temp, "", false},
    };
    EXPECT_EQ(machine.PendingOperations(), expected);
    EXPECT_FALSE(run_outcome::RestartPending());
    EXPECT_EQ(run_outcome::FailureCount(), 0);

    // Still running at the next kit's start: listed once, as it was.
    RunCompanionUninstallers(true);
    EXPECT_EQ(machine.PendingOperations(), expected);
    // Ended by then: the folder goes, and its entries leave the list.
    machine.File(temp + "\\~nsu.tmp\\Au_.exe")->inUse = false;
    RunCompanionUninstallers(true);
    EXPECT_FALSE(machine.Exists(temp));
    EXPECT_TRUE(machine.PendingOperations().empty());
    machine.Restart();
    EXPECT_FALSE(machine.Exists(temp));
}

// Folders of that name a stopped run left are removed before the next kit's
// program starts; a folder someone else made under such a name, or a link
// there, is not touched.
TEST_F(KitProgramsTest, TemporaryFoldersAStoppedRunLeftGoAndOthersStay) {
    const std::string temp = setup_test::kTemp;
    const std::string left = temp + "DUDiRezaKit_00112233445566AA";
    machine.AddFile(left + "\\is-ABC.tmp\\setup.tmp", "MZ");
    machine.AddFile(left + "\\plugin.dll", "MZ");
    const std::string planted = temp + "DUDiRezaKit_FFEEDDCCBBAA9988";
    machine.AddFile(planted + "\\keep.txt", "a teller's");
    machine.File(planted)->security.owner = kTeller;
    const std::string link = temp + "DUDiRezaKit_0000000000000001";
    sim::FileEntry& junction = machine.AddFile(link, "");
    junction.directory = true;
    junction.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    junction.reparsePoint = true;
    junction.reparseTarget = "C:\\Windows\\system32";
    machine.AddFile("C:\\Windows\\system32\\kernel32.dll", "MZ kernel");

    RunCompanionUninstallers(true);

    EXPECT_FALSE(machine.Exists(left));
    EXPECT_EQ(machine.Read(planted + "\\keep.txt"), "a teller's");
    EXPECT_TRUE(machine.Exists(link));
    EXPECT_EQ(machine.Read("C:\\Windows\\system32\\kernel32.dll"), "MZ kernel");
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

// ---- where an uninstaller found on the machine may stand ---------------------------

// Each recorded uninstaller below exists and is a program; none is started,
// each is named in the log with the reason, and the run counts the kit it
// could not remove as a failure.
TEST_F(KitProgramsTest, AnUninstallerOthersMayChangeIsNotStartedAndCountsAsAFailure) {
    struct Case {
        const char* name;
        const char* recorded;  // the UninstallString, and the file that stands there
        std::function<void(sim::Machine&)> shape;
        const char* why;
    };
    const std::vector<sim::AceRecord> adminsOnly = {
        {kAdministrators, FILE_ALL_ACCESS, kInherit, 0},
        {kSystemSid, FILE_ALL_ACCESS, kInherit, 0},
        {kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInherit, 0}};
    const Case cases[] = {
        {"on a share", "\\\\fileserver\\kits\\uninst.exe", [](sim::Machine&) {},
         "not an absolute path on a drive of this computer"},
        {"relative, found in the setup's current folder", "Kit\\uninst.exe",
         [](sim::Machine& m) { m.AddFile("C:\\Downloads\\Kit\\uninst.exe", "MZ teller"); },
         "not an absolute path on a drive of this computer"},
        {"relative to the current folder of drive C:", "C:Kit\\uninst.exe",
         [](sim::Machine& m) { m.AddFile("C:\\Downloads\\Kit\\uninst.exe", "MZ teller"); },
         "not an absolute path on a drive of this computer"},
        {"on a share under a drive letter", "Z:\\Kit\\uninst.exe",
         [](sim::Machine& m) {
             m.drives['Z'] = DRIVE_REMOTE;
             m.AddFile("Z:\\Kit\\uninst.exe", "MZ share");
         },
         "its drive is no fixed disk of this computer"},
        {"on a removable disk", "E:\\Kit\\uninst.exe",
         [](sim::Machine& m) {
             m.drives['E'] = DRIVE_REMOVABLE;
             m.AddFile("E:\\Kit\\uninst.exe", "MZ stick");
         },
         "its drive is no fixed disk of this computer"},
        {"in a user's folder", "C:\\Users\\Teller\\AppData\\Local\\Kit\\uninst.exe",
         [](sim::Machine& m) {
             m.AddFile("C:\\Users\\Teller\\AppData\\Local\\Kit\\uninst.exe", "MZ");
             Protect(*m.File("C:\\Users\\Teller"), kTeller,
                     {{kSystemSid, FILE_ALL_ACCESS, kInherit, 0},
                      {kAdministrators, FILE_ALL_ACCESS, kInherit, 0},
                      {kTeller, FILE_ALL_ACCESS, kInherit, 0}});
         },
         "others may change its folder: S-1-5-21-1000-2000-3000-1002"},
        // A folder made at the drive's root takes what the root hands down:
        // every signed-in user may change what is made in it.
        {"in a folder made at the drive's root", "C:\\Kits\\uninst.exe",
         [](sim::Machine& m) {
             m.AddFile("C:\\Kits\\uninst.exe", "MZ");
             Protect(*m.File("C:\\"), kSystemSid,
                     {{kAdministrators, FILE_ALL_ACCESS, kInherit, 0},
                      {kSystemSid, FILE_ALL_ACCESS, kInherit, 0},
                      {kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInherit, 0},
                      {kAuthenticatedUsers, FILE_APPEND_DATA, 0, 0},
                      {kAuthenticatedUsers, kModify, kInherit | rules::kInheritOnlyAce, 0}});
         },
         "others may change its folder: S-1-5-11"},
        {"a file users may change in a folder only administrators change",
         "C:\\Program Files\\Kit\\uninst.exe",
         [adminsOnly](sim::Machine& m) {
             m.AddFile("C:\\Program Files\\Kit\\uninst.exe", "MZ");
             Protect(*m.File("C:\\Program Files\\Kit"), kAdministrators, adminsOnly);
             Protect(*m.File("C:\\Program Files\\Kit\\uninst.exe"), kAdministrators,
                     {{kAdministrators, FILE_ALL_ACCESS, 0, 0}, {kUsers, kModify, 0, 0}});
         },
         "others may change it: S-1-5-32-545"},
        {"a junction on the way to a user's folder", "C:\\Program Files\\Kit\\uninst.exe",
         [](sim::Machine& m) {
             m.AddFile("C:\\Users\\Teller\\Kit\\uninst.exe", "MZ teller");
             sim::FileEntry& junction = m.AddFile("C:\\Program Files\\Kit", "");
             junction.directory = true;
             junction.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
             junction.reparsePoint = true;
             junction.reparseTarget = "C:\\Users\\Teller\\Kit";
         },
         "a link or junction stands on its way: C:\\Program Files\\Kit"},
        {"a link in the uninstaller's place", "C:\\Program Files\\Kit\\uninst.exe",
         [adminsOnly](sim::Machine& m) {
             m.AddFile("C:\\Users\\Teller\\uninst.exe", "MZ teller");
             m.AddFolder("C:\\Program Files\\Kit");
             Protect(*m.File("C:\\Program Files\\Kit"), kAdministrators, adminsOnly);
             sim::FileEntry& link = m.AddFile("C:\\Program Files\\Kit\\uninst.exe", "");
             link.attributes = FILE_ATTRIBUTE_REPARSE_POINT;
             link.reparsePoint = true;
             link.reparseTarget = "C:\\Users\\Teller\\uninst.exe";
         },
         "it is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewMachine();
        StartLog();
        machine.userSid = kSystemSid;
        c.shape(machine);
        Record(kChainEntry, c.recorded);

        RunCompanionUninstallers(true);

        EXPECT_TRUE(machine.launches.empty());
        EXPECT_EQ(run_outcome::FailureCount(), 1);
        EXPECT_TRUE(Logged(std::string("not started: ") + c.recorded + " (" + c.why)) << c.why;
        EXPECT_TRUE(Logged(std::string("could not remove a companion kit, its uninstaller was not "
                                       "started: ") +
                           c.recorded));
    }
}

// The folders an uninstaller may stand in: the program files folder as
// Windows has it, one the run's own account owns (as under Wine), one made
// at the drive's root with a list that shuts users out.
TEST_F(KitProgramsTest, AnUninstallerOnlyAdministratorsChangeIsStarted) {
    struct Case {
        const char* name;
        const char* file;
        std::function<void(sim::Machine&)> shape;
    };
    const Case cases[] = {
        {"in the program files folder", "C:\\Program Files\\CFCA\\uninst.exe",
         [](sim::Machine& m) {
             Protect(*m.File("C:\\Program Files"),
                     "S-1-5-80-956008885-3418522649-1831038044-"
                     "1853292631-2271478464",
                     {{"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                       FILE_ALL_ACCESS, kInherit, 0},
                      {kAdministrators, FILE_ALL_ACCESS, kInherit, 0},
                      {kSystemSid, FILE_ALL_ACCESS, kInherit, 0},
                      {"S-1-3-0", FILE_ALL_ACCESS, kInherit | rules::kInheritOnlyAce, 0},
                      {kUsers, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInherit, 0}});
         }},
        {"owned by the run's own account", "C:\\Program Files\\CFCA\\uninst.exe",
         [](sim::Machine& m) {
             Protect(*m.File("C:\\Program Files"), m.userSid,
                     {{m.userSid, FILE_ALL_ACCESS, kInherit, 0},
                      {kSystemSid, FILE_ALL_ACCESS, kInherit, 0},
                      {"S-1-1-0", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInherit, 0}});
         }},
        {"at the root, users shut out", "C:\\Kits\\uninst.exe",
         [](sim::Machine& m) {
             Protect(*m.File("C:\\Kits"), kAdministrators,
                     {{kAdministrators, FILE_ALL_ACCESS, kInherit, 0},
                      {kSystemSid, FILE_ALL_ACCESS, kInherit, 0}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewMachine();
        machine.AddFile(c.file, "MZ kit");
        c.shape(machine);
        Record(kChainEntry, c.file);

        RunCompanionUninstallers(true);

        ASSERT_EQ(machine.launches.size(), 1u);
        EXPECT_EQ(machine.launches[0].file, c.file);
        EXPECT_EQ(machine.launches[0].image, "MZ kit");
        EXPECT_EQ(run_outcome::FailureCount(), 0);
    }
}

// A standard user who could reach the uninstaller's name would swap it in
// the moment between its check and its start. Every folder on the way and
// the file are held until the program has started: nothing is renamed,
// replaced or deleted there, and what starts is what was checked. Once it
// started, it is let go (an uninstaller removes its own folder).
TEST_F(KitProgramsTest, TheCheckedUninstallerIsHeldUntilItHasStarted) {
    class SwapAtStart : public os::ForwardingBinding {
      public:
        SwapAtStart(os::Binding& next, std::string file) : ForwardingBinding(next), file_(file) {}
        BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                            LPSECURITY_ATTRIBUTES processSecurity,
                            LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                            LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                            LPPROCESS_INFORMATION info) override {
            const std::string kit = file_.substr(0, file_.rfind('\\'));
            tries.push_back(next_.MoveFileExA(file_.c_str(), "C:\\Users\\Teller\\old.exe", 0));
            tries.push_back(next_.DeleteFileA(file_.c_str()));
            tries.push_back(next_.MoveFileExA(kit.c_str(), "C:\\Users\\Teller\\Kit", 0));
            tries.push_back(next_.MoveFileExA("C:\\Program Files", "C:\\Program Files.old", 0));
            return next_.CreateProcessA(application, commandLine, processSecurity, threadSecurity,
                                        inherit, flags, environment, folder, startup, info);
        }
        std::vector<BOOL> tries;

      private:
        std::string file_;
    };
    const std::string file = "C:\\Program Files\\CFCA Chain\\uninst.exe";
    machine.AddFile(file, "MZ checked");
    machine.AddFolder("C:\\Users\\Teller");
    Record(kChainEntry, file);
    bool removedItself = false;
    machine.programs[file].durationMs = 500;
    SwapAtStart swap(os::DefaultBinding(), file);
    os::Activate(&swap);

    RunCompanionUninstallers(true);

    os::Activate(nullptr);
    EXPECT_EQ(swap.tries, std::vector<BOOL>(4, FALSE));
    ASSERT_EQ(machine.launches.size(), 1u);
    EXPECT_EQ(machine.launches[0].image, "MZ checked");
    // Let go once it started: it may delete itself and its folder.
    removedItself =
        os::DeleteFileA(file.c_str()) && os::RemoveDirectoryA("C:\\Program Files\\CFCA Chain");
    EXPECT_TRUE(removedItself);
}

// A whole removal as a deployment tool runs it: the kit whose uninstaller a
// teller could change is not removed, and the removal says so and ends 1603.
TEST_F(KitProgramsTest, ARemovalThatCannotStartAnUninstallerEnds1603NamingIt) {
    machine.services["GdcaTLKDaemon"] = sim::Service{};
    machine.userSid = kSystemSid;
    machine.tempPath = "C:\\Windows\\TEMP\\";
    ASSERT_EQ(RunSilent(machine.modulePath, L"setup.exe /FullSilent"), 0);
    const std::string uninstaller = "C:\\Users\\Teller\\CryptoKit\\uninst.exe";
    machine.AddFile(uninstaller, "MZ teller");
    Protect(*machine.File("C:\\Users\\Teller"), kTeller,
            {{kTeller, FILE_ALL_ACCESS, kInherit, 0}, {kSystemSid, FILE_ALL_ACCESS, kInherit, 0}});
    Record(kCryptoKitEntry, "\"" + uninstaller + "\"");
    machine.launches.clear();

    const int code = RunSilent("C:\\Program Files\\DUDireza\\Uninstall.exe", L"Uninstall.exe /S");

    EXPECT_EQ(code, 1603);
    for (const sim::Launch& launch : machine.launches)
        EXPECT_NE(launch.file, uninstaller);
    EXPECT_TRUE(Logged("could not remove a companion kit, its uninstaller was not started: " +
                       uninstaller));
    // The entry stays, so that a run after the kit was mended finds it.
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kCryptoKitEntry));
}

// Windows reads a path's "..", a closing dot or blank, a stream's colon, as
// its own rules say; the names checked one by one would not be those it
// starts. Such a path is refused as it stands, before anything is opened.
TEST_F(KitProgramsTest, OnlyAPathInItsPlainFormIsChecked) {
    const char* const paths[] = {
        "C:\\Program Files\\..\\Users\\Teller\\uninst.exe",
        "C:\\Program Files\\.\\Kit\\uninst.exe",
        "C:\\Program Files\\Kit.\\uninst.exe",
        "C:\\Program Files\\Kit \\uninst.exe",
        "C:\\Program Files\\Kit\\uninst.exe:payload",
        "C:\\Program Files\\Kit\\\\uninst.exe",
        "C:\\Program Files/Kit/uninst.exe",
    };
    for (const char* path : paths) {
        HeldProgram held;
        EXPECT_FALSE(held.Check(path, security::RunUser(), security::RunOwner())) << path;
        EXPECT_EQ(held.Why(), "the path is not in its plain form") << path;
    }
    HeldProgram plain;
    machine.AddFile("C:\\Program Files\\Kit\\uninst.exe", "MZ");
    EXPECT_TRUE(plain.Check("C:\\Program Files\\Kit\\uninst.exe", security::RunUser(),
                            security::RunOwner()))
        << plain.Why();
}

TEST(DrivePathTest, OnlyAnAbsolutePathOnADriveIsOne) {
    struct Case {
        const char* path;
        bool drivePath;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Kit\\uninst.exe", true},
        {"d:\\Kit\\u.exe", true},
        {"\\\\server\\share\\u.exe", false},
        {"\\\\?\\C:\\Kit\\u.exe", false},
        {"\\\\.\\C:\\Kit\\u.exe", false},
        {"\\Kit\\u.exe", false},
        {"Kit\\u.exe", false},
        {"u.exe", false},
        {"C:Kit\\u.exe", false},
        {"C:/Kit/u.exe", false},
        {"C:\\", false},
        {"1:\\Kit\\u.exe", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDrivePath(c.path), c.drivePath) << c.path;
}

}  // namespace
