// Staging: the whole payload in a work folder that the run makes new, each
// file proven its own, and what a standard user can leave in the shared
// temporary folder never used.
#include "core/system_paths.h"
#include "core/processes.h"
#include "install/staging.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "tests/machine/machine_internal.h"
#include "tests/unit/setup_fixture.h"

namespace {

using setup_test::BlobText;
using setup_test::kTemp;

// Administrators and SYSTEM full, the installing user read and run; inherited
// by what is made inside.
const DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const std::vector<sim::AceRecord> kWorkFolderAces = {
    {"S-1-5-32-544", FILE_ALL_ACCESS, kInherit},
    {"S-1-5-18", FILE_ALL_ACCESS, kInherit},
    {"S-1-5-21-1000-2000-3000-1001", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInherit},
};
// A teller's account on the same machine.
const char kTeller[] = "S-1-5-21-1000-2000-3000-1002";

// What the machine's random generator gives the n-th name (each call fills
// the name's eight bytes with the next value).
std::string RandomName(const char* prefix, int call) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", call);
    std::string name = prefix;
    for (int i = 0; i < 8; ++i)
        name += hex;
    return name;
}

class StagingTest : public setup_test::SetupTest {
  protected:
    // Every manifest row that applies to this Windows is in the folder with
    // its blob's contents, and nothing else is; answers the distinct names.
    std::set<std::string> ExpectStagedRows(const std::string& folder, bool with64Bit) {
        std::vector<PayloadSet> sets = {PayloadSet::SystemLibs32, PayloadSet::ComServers32,
                                        PayloadSet::ProgramTools, PayloadSet::ProfileIni,
                                        PayloadSet::FirefoxPref,  PayloadSet::Helpers};
        if (with64Bit) {
            sets.push_back(PayloadSet::SystemLibs64);
            sets.push_back(PayloadSet::ComServers64);
        }
        std::set<std::string> names;
        size_t rows = 0;
        for (PayloadSet set : sets) {
            for (const PayloadEntry& row : Rows(set)) {
                ++rows;
                names.insert(sim::Fold(row.fileName));
                EXPECT_EQ(machine.Read(folder + row.fileName), BlobText(row.resourceId))
                    << row.fileName;
            }
        }
        EXPECT_EQ(rows, with64Bit ? 35u : 23u);
        EXPECT_EQ(machine.List(folder).size(), names.size());
        return names;
    }

    // A folder a standard user made in a shared place, open to everyone,
    // that only they may change, with files of theirs inside.
    void PlantFolder(const std::string& folder, const std::vector<std::string>& files) {
        machine.AddFolder(folder);
        sim::FileSecurity open;
        open.explicitDacl = true;
        open.owner = kTeller;
        open.aces = {{"S-1-1-0", GENERIC_ALL, kInherit}};
        machine.File(folder)->security = open;
        for (const std::string& name : files) {
            sim::FileEntry& file = machine.AddFile(folder + "\\" + name, "MZ planted");
            file.security = open;
            file.attributes = FILE_ATTRIBUTE_READONLY;
            file.deniesChanges = true;
        }
    }
};

TEST_F(StagingTest, ThirtyTwoBitWindowsGetsTheThirtyTwoBitPayloadInAFolderOfItsOwn) {
    ASSERT_TRUE(StageWorkFolder());

    EXPECT_EQ(WorkFolder(), std::string(kTemp) + RandomName("DUDiReza_", 1) + "\\");
    EXPECT_EQ(OwnModulePath(), machine.modulePath);
    EXPECT_EQ(ExpectStagedRows(WorkFolder(), false).size(), 23u);
    EXPECT_FALSE(machine.Exists(WorkFolder() + "TLKExtUI_64.dll"));
    EXPECT_TRUE(StagingFailure().empty());
}

TEST_F(StagingTest, SixtyFourBitWindowsAlsoGetsTheSixtyFourBitPayload) {
    Use64BitWindows();

    ASSERT_TRUE(StageWorkFolder());

    // The configuration blob stands in both system sets: 35 rows, one file
    // for both.
    EXPECT_EQ(ExpectStagedRows(WorkFolder(), true).size(), 34u);
}

TEST_F(StagingTest, TheFolderIsMadeWithItsProtectedListAndHeldWithItsFiles) {
    ASSERT_TRUE(StageWorkFolder());
    const std::string folder = WorkFolder().substr(0, WorkFolder().size() - 1);

    const sim::FileSecurity& security = machine.File(folder)->security;
    EXPECT_TRUE(security.protectedDacl);
    EXPECT_EQ(security.owner, "S-1-5-32-544");
    EXPECT_EQ(security.aces, kWorkFolderAces);
    // The files take the folder's list; nobody renames the folder, nor
    // changes, renames or deletes a staged file, until the run lets them go.
    EXPECT_FALSE(machine.File(WorkFolder() + "TLKUp.exe")->security.explicitDacl);
    EXPECT_FALSE(os::MoveFileExA(folder.c_str(), (folder + "x").c_str(), 0));
    EXPECT_FALSE(os::DeleteFileA((WorkFolder() + "TLKUp.exe").c_str()));
    EXPECT_FALSE(
        os::MoveFileExA((WorkFolder() + "TLKUp.exe").c_str(), (WorkFolder() + "x.exe").c_str(), 0));
    EXPECT_EQ(os::CreateFileA((WorkFolder() + "TLKUp.exe").c_str(), GENERIC_WRITE, 7, nullptr,
                              OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    RemoveWorkFolder();

    EXPECT_FALSE(machine.Exists(folder));
}

TEST_F(StagingTest, AFolderOfTheOldNameLeftByAnotherUserIsNeverUsed) {
    // A teller's planted folder under the name earlier editions used, with a
    // read-only program and an extra library beside the companion setups.
    const std::string old = std::string(kTemp) + "DUDiReza";
    PlantFolder(old, {"CryptoKit.TLK.exe", "TLKUp.exe", "VLTokenAPI_pvbc.dll", "version.dll"});

    ASSERT_TRUE(StageWorkFolder());

    EXPECT_NE(sim::Fold(WorkFolder()), sim::Fold(old + "\\"));
    ExpectStagedRows(WorkFolder(), false);
    for (const std::string& name : machine.List(old))
        EXPECT_EQ(machine.Read(old + "\\" + name), "MZ planted") << name;
    EXPECT_FALSE(machine.File(old)->security.protectedDacl);
}

TEST_F(StagingTest, ANameAlreadyTakenIsPassedOverForAnother) {
    // Someone guessed (or took) the first name: whatever stands there.
    const std::string taken = std::string(kTemp) + RandomName("DUDiReza_", 1);
    PlantFolder(taken, {"CryptoKit.TLK.exe"});

    ASSERT_TRUE(StageWorkFolder());

    EXPECT_EQ(WorkFolder(), std::string(kTemp) + RandomName("DUDiReza_", 2) + "\\");
    EXPECT_EQ(machine.Read(taken + "\\CryptoKit.TLK.exe"), "MZ planted");
    ExpectStagedRows(WorkFolder(), false);
}

TEST_F(StagingTest, TheWorkFolderOfARunStoppedBeforeItsEndGoesAndNothingElse) {
    // A run stopped dead after staging (a power cut): its folder and files
    // stay, as Windows keeps them.
    ASSERT_TRUE(StageWorkFolder());
    const std::string left = WorkFolder().substr(0, WorkFolder().size() - 1);
    NewProcess();
    // Beside it, what is no folder of this setup's: a teller's folder under
    // a drawn name, a junction under one, and a name that only looks alike.
    const std::string planted = std::string(kTemp) + RandomName("DUDiReza_", 7);
    PlantFolder(planted, {"CryptoKit.TLK.exe"});
    const std::string link = std::string(kTemp) + RandomName("DUDiReza_", 8);
    sim::FileEntry& junction = machine.AddFile(link, "");
    junction.directory = true;
    junction.attributes = FILE_ATTRIBUTE_DIRECTORY;
    junction.reparsePoint = true;
    junction.reparseTarget = "C:\\Windows\\system32";
    const std::string alike = std::string(kTemp) + "DUDiReza_Backup";
    machine.AddFolder(alike);
    const size_t systemFiles = machine.List("C:\\Windows\\system32").size();

    ASSERT_TRUE(StageWorkFolder());

    EXPECT_FALSE(machine.Exists(left));
    EXPECT_NE(sim::Fold(WorkFolder()), sim::Fold(left + "\\"));
    ExpectStagedRows(WorkFolder(), false);
    EXPECT_EQ(machine.Read(planted + "\\CryptoKit.TLK.exe"), "MZ planted");
    EXPECT_TRUE(machine.Exists(link));
    EXPECT_EQ(machine.List("C:\\Windows\\system32").size(), systemFiles);
    EXPECT_TRUE(machine.Exists(alike));
}

TEST_F(StagingTest, ALinkPutInPlaceOfTheNewNameIsNeverFollowed) {
    // A junction at the first name, to the system directory: creating the
    // folder fails there, and nothing is written through it.
    const std::string link = std::string(kTemp) + RandomName("DUDiReza_", 1);
    sim::FileEntry& junction = machine.AddFile(link, "");
    junction.directory = true;
    junction.attributes = FILE_ATTRIBUTE_DIRECTORY;
    junction.reparsePoint = true;
    junction.reparseTarget = "C:\\Windows\\system32";
    const size_t systemFiles = machine.List("C:\\Windows\\system32").size();

    ASSERT_TRUE(StageWorkFolder());

    EXPECT_EQ(WorkFolder(), std::string(kTemp) + RandomName("DUDiReza_", 2) + "\\");
    EXPECT_EQ(machine.List("C:\\Windows\\system32").size(), systemFiles);
}

TEST_F(StagingTest, SystemStagesWhereOnlyAdministratorsWriteWhereWindowsOffersIt) {
    machine.userSid = "S-1-5-18";
    machine.tempPath = "C:\\Windows\\TEMP\\";
    machine.tempPath2 = "C:\\Windows\\SystemTemp\\";
    machine.AddFolder("C:\\Windows\\SystemTemp");

    ASSERT_TRUE(StageWorkFolder());

    EXPECT_EQ(WorkFolder().rfind("C:\\Windows\\SystemTemp\\DUDiReza_", 0), 0u) << WorkFolder();
    // SYSTEM itself is the run's user: no third entry.
    const std::string folder = WorkFolder().substr(0, WorkFolder().size() - 1);
    EXPECT_EQ(machine.File(folder)->security.aces.size(), 2u);
}

// Cases that each need a machine of their own (NewMachine).
class StagingCasesTest : public setup_test::SetupTest {};

TEST_F(StagingCasesTest, FallsBackAlongThePlacesAndMakesTheWindowsTempWhenMissing) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> shape;
        const char* place;
    };
    const Case cases[] = {
        {"temporary folder gone",
         [](sim::Machine& m) {
             m.tempPath = "C:\\Gone\\Temp\\";
             m.files.erase("C:\\Windows\\TEMP");
         },
         "C:\\Windows\\TEMP\\"},
        {"temporary folder closed to the setup",
         [](sim::Machine& m) {
             m.File("C:\\Users\\Ann\\AppData\\Local\\Temp")->deniesChanges = true;
         },
         "C:\\Windows\\TEMP\\"},
        {"no Windows TEMP either",
         [](sim::Machine& m) {
             m.tempPath = "C:\\Gone\\Temp\\";
             m.windowsDir = "Q:\\Windows";
         },
         "C:\\ProgramData\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& fresh = NewMachine();
        c.shape(fresh);

        ASSERT_TRUE(StageWorkFolder());

        EXPECT_EQ(WorkFolder().rfind(c.place, 0), 0u) << WorkFolder();
        EXPECT_FALSE(fresh.Exists("C:\\Gone"));
        const std::string folder = WorkFolder().substr(0, WorkFolder().size() - 1);
        EXPECT_TRUE(fresh.File(folder)->security.protectedDacl);
    }
}

TEST_F(StagingCasesTest, WhatCannotBeStagedWholeFailsAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> shape;
        const char* why;
    };
    const Case cases[] = {
        {"full disk", [](sim::Machine& m) { m.diskSpaceLeft = 40; }, "could not write"},
        {"a blob missing", [](sim::Machine& m) { m.resources.erase(156); }, "TLKUp.exe"},
        {"no random names", [](sim::Machine& m) { m.randomFails = true; },
         "no work folder could be made"},
        {"no place at all",
         [](sim::Machine& m) {
             m.tempPath = "C:\\Gone\\Temp\\";
             m.windowsDir = "Q:\\Windows";
             m.shellFolders.erase(CSIDL_COMMON_APPDATA);
         },
         "no work folder could be made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine& fresh = NewMachine();
        c.shape(fresh);

        EXPECT_FALSE(StageWorkFolder());

        EXPECT_NE(StagingFailure().find(c.why), std::string::npos) << StagingFailure();
        RemoveWorkFolder();
        // Nothing of the run is left in the temporary folder.
        for (const std::string& name : fresh.List("C:\\Users\\Ann\\AppData\\Local\\Temp"))
            ADD_FAILURE() << "left: " << name;
    }
}

TEST_F(StagingTest, RemovalTakesALinkLeftInTheFolderAsALinkOnly) {
    ASSERT_TRUE(StageWorkFolder());
    // A link inside (only an administrator could have made it): removed
    // without a look at what it points to.
    sim::FileEntry& junction = machine.AddFile(WorkFolder() + "link", "");
    junction.directory = true;
    junction.attributes = FILE_ATTRIBUTE_DIRECTORY;
    junction.reparsePoint = true;
    junction.reparseTarget = "C:\\Windows\\system32";
    machine.AddFile("C:\\Windows\\system32\\kernel32.dll", "MZ kernel");

    RemoveWorkFolder();

    EXPECT_FALSE(machine.Exists(WorkFolder()));
    EXPECT_EQ(machine.Read("C:\\Windows\\system32\\kernel32.dll"), "MZ kernel");
}

TEST_F(StagingTest, TheFolderIsRemovedThroughItsHandleWhateverStandsAtItsPathByThen) {
    // The folder moved away while the run held it (the worst a run could
    // meet), another put at its path with someone else's file: what is
    // removed is the run's own folder's content, through its handle; the
    // other folder is not the one held, and stays whole.
    ASSERT_TRUE(StageWorkFolder());
    const std::string folder = WorkFolder().substr(0, WorkFolder().size() - 1);
    sim::MoveEntries(machine, folder, folder + "_moved");
    machine.AddFolder(folder);
    machine.AddFile(folder + "\\TLKUp.exe", "someone else's");

    RemoveWorkFolder();

    EXPECT_EQ(machine.Read(folder + "\\TLKUp.exe"), "someone else's");
    EXPECT_TRUE(machine.List(folder + "_moved").empty());
    EXPECT_TRUE(machine.PendingOperations().empty());
}

TEST_F(StagingTest, AFolderLeftForTheRestartIsRemovedOnce) {
    // The run removes its folder before the finished page; the wizard's end
    // calls again. A file held without sharing keeps the folder until the
    // restart: one entry for each in the restart list, not two.
    ASSERT_TRUE(StageWorkFolder());
    const std::string folder = WorkFolder().substr(0, WorkFolder().size() - 1);
    machine.AddFile(WorkFolder() + "held.tmp").locked = true;

    RemoveWorkFolder();
    RemoveWorkFolder();

    EXPECT_EQ(machine.PendingOperations(),
              (std::vector<sim::PendingOperation>{{WorkFolder() + "held.tmp", ""}, {folder, ""}}));
    EXPECT_TRUE(run_outcome::RestartPending());
}

TEST_F(StagingTest, StopProductProgramsEndsTheProductsProgramsOnly) {
    machine.AddProcess("TLKUsbKeyTools.exe");
    machine.AddProcess("gdca_tlk_daemon.exe");
    machine.AddProcess("CryptoKit.TLK.exe");
    machine.AddProcess("explorer.exe");

    // The last sweep's name was ended by the first sweep already: the
    // answer is the last sweep's, which met nothing.
    EXPECT_FALSE(StopProductPrograms());

    EXPECT_FALSE(machine.IsRunning("TLKUsbKeyTools.exe"));
    EXPECT_FALSE(machine.IsRunning("gdca_tlk_daemon.exe"));
    EXPECT_FALSE(machine.IsRunning("CryptoKit.TLK.exe"));
    EXPECT_TRUE(machine.IsRunning("explorer.exe"));
    EXPECT_TRUE(machine.IsRunning("setup.exe"));
    // The six sweeps share one snapshot.
    EXPECT_EQ(machine.snapshotsTaken, 1);
}

}  // namespace
