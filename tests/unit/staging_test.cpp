// Staging: the whole payload and the uninstaller copy in a private, protected
// work folder.
#include "core/system_paths.h"
#include "install/staging.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/unit/install_fixture.h"

namespace {

using install_test::BlobText;
using install_test::kWork;

// Administrators and SYSTEM full, the installing user read and run; inherited
// by what is made inside.
const DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const std::vector<sim::AceRecord> kWorkFolderAces = {
    {"S-1-5-32-544", FILE_ALL_ACCESS, kInherit},
    {"S-1-5-18", FILE_ALL_ACCESS, kInherit},
    {"S-1-5-21-1000-2000-3000-1001", FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, kInherit},
};

class StagingTest : public install_test::InstallTest {
  protected:
    // Every manifest row that applies to this Windows is in the folder with
    // its blob's contents; answers the distinct names found.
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
        return names;
    }
};

TEST_F(StagingTest, ThirtyTwoBitWindowsGetsTheThirtyTwoBitPayload) {
    StageWorkFolder();

    EXPECT_EQ(WorkFolder(), kWork);
    EXPECT_EQ(OwnModulePath(), machine.modulePath);
    std::set<std::string> names = ExpectStagedRows(kWork, false);
    EXPECT_EQ(names.size(), 23u);
    // The program folder's uninstaller is copied from the running program
    // itself: the work folder holds the payload only.
    EXPECT_EQ(machine.List(kWork).size(), 23u);
    EXPECT_FALSE(machine.Exists(std::string(kWork) + "TLKExtUI_64.dll"));
}

TEST_F(StagingTest, SixtyFourBitWindowsAlsoGetsTheSixtyFourBitPayload) {
    Use64BitWindows();

    StageWorkFolder();

    // The configuration blob stands in both system sets: 35 rows, one file
    // for both.
    std::set<std::string> names = ExpectStagedRows(kWork, true);
    EXPECT_EQ(names.size(), 34u);
    EXPECT_EQ(machine.List(kWork).size(), 34u);
}

TEST_F(StagingTest, FallsBackWhenTheTemporaryFolderCannotHoldTheWorkFolder) {
    machine.tempPath = "C:\\Gone\\Temp\\";
    machine.files.erase("C:\\Windows\\TEMP");  // made along its whole path

    StageWorkFolder();

    EXPECT_EQ(WorkFolder(), "C:\\Windows\\TEMP\\DUDiReza\\");
    ExpectStagedRows(WorkFolder(), false);
    EXPECT_TRUE(machine.File("C:\\Windows\\TEMP\\DUDiReza")->security.protectedDacl);
}

TEST_F(StagingTest, FallsBackToTheCommonApplicationDataFolderLast) {
    machine.tempPath = "C:\\Gone\\Temp\\";
    machine.windowsDir = "Q:\\Windows";

    StageWorkFolder();

    EXPECT_EQ(WorkFolder(), "C:\\ProgramData\\DUDiReza\\");
    ExpectStagedRows(WorkFolder(), false);
}

TEST_F(StagingTest, FilesLeftByAnEarlierRunAreOverwrittenOthersStay) {
    machine.AddFile(std::string(kWork) + "TLKUp.exe", "MZ earlier version");
    machine.AddFile(std::string(kWork) + "unrelated.txt", "stays");

    StageWorkFolder();

    EXPECT_NE(machine.Read(std::string(kWork) + "TLKUp.exe"), "MZ earlier version");
    EXPECT_EQ(machine.Read(std::string(kWork) + "unrelated.txt"), "stays");
}

TEST_F(StagingTest, WorkFolderGetsTheProtectedAccessListWhetherNewOrTakenOver) {
    for (bool existedBefore : {false, true}) {
        SCOPED_TRACE(existedBefore ? "taken over" : "new");
        machine.files.erase("C:\\Users\\Ann\\AppData\\Local\\Temp\\DUDiReza");
        if (existedBefore) {
            // Left by someone else, open to everyone, with a planted tool.
            machine.AddFolder(kWork);
            sim::FileSecurity open;
            open.explicitDacl = true;
            open.owner = machine.userSid;
            open.aces = {{"S-1-1-0", GENERIC_ALL, kInherit}};
            machine.File(kWork)->security = open;
            machine.AddFile(std::string(kWork) + "TLKUp.exe", "planted").security = open;
        }

        StageWorkFolder();

        const sim::FileSecurity& folder = machine.File(kWork)->security;
        EXPECT_TRUE(folder.protectedDacl);
        EXPECT_EQ(folder.owner, "S-1-5-32-544");
        EXPECT_EQ(folder.aces, kWorkFolderAces);
        // A staged file replaces whatever stood there, access list included.
        const sim::FileEntry* tool = machine.File(std::string(kWork) + "TLKUp.exe");
        ASSERT_NE(tool, nullptr);
        EXPECT_EQ(machine.Read(std::string(kWork) + "TLKUp.exe"), BlobText(156));
        ASSERT_EQ(tool->security.aces.size(), 3u);
        EXPECT_EQ(tool->security.aces[0].sid, "S-1-5-11");
    }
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
