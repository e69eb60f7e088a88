// The file and path primitives on a live system: files in use, read-only
// files, other drives, folders that cannot go at once, the running program.
#include "core/system_paths.h"
#include "core/file_ops.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/unit/setup_fixture.h"

namespace {

using setup_test::kSystem;
using setup_test::kTemp;
using setup_test::MovedIntoAsideFolders;
using setup_test::PendingDeletion;

// Fixture with no members of its own; each test reaches the simulated machine through the
// inherited machine member, with the setup state prepared by setup_test::SetupTest.
class FileOpsTest : public setup_test::SetupTest {};

// ParentPath cuts at the last backslash only when the path holds two or more. So "C:\\A\\B" gives
// "C:\\A", but "C:\\Tools" with a single backslash gives "" rather than "C:". A lone leading
// backslash, as in "\\Key Manager.lnk", also gives "", and so does an empty path.
TEST(ParentPath, CutsAtTheLastBackslashOnlyWithTwoOrMore) {
    // Each row pairs an input with its expected parent; the path is streamed into the failure
    // message so a failing row names itself.
    const struct {
        const char* path;
        const char* parent;
    } cases[] = {
        {"C:\\A\\B", "C:\\A"},
        {"\\Group\\Sub\\Key Manager.lnk", "\\Group\\Sub"},
        {"C:\\Tools", ""},
        {"\\Key Manager.lnk", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParentPath(c.path), c.parent) << c.path;
}

// Every missing level is made, both C:\\A and C:\\A\\B. The trailing backslash does not add an
// empty level or cause a failure.
TEST_F(FileOpsTest, CreateFolderPathMakesEveryMissingFolder) {
    EXPECT_TRUE(CreateFolderPath("C:\\A\\B\\"));
    EXPECT_TRUE(IsDirectory("C:\\A"));
    EXPECT_TRUE(IsDirectory("C:\\A\\B"));

    // A drive the machine lacks makes the call fail, and no partial folder is left behind on it.
    // IsDirectory is false for a path that is not a folder.
    EXPECT_FALSE(CreateFolderPath("Q:\\X\\Y"));
    EXPECT_FALSE(machine.Exists("Q:\\X"));
    EXPECT_FALSE(IsDirectory("C:\\Downloads\\setup.exe"));
}

// A read-only target does not block the copy. The new content replaces the old at once, and the
// empty pending list shows that nothing was left for a restart.
TEST_F(FileOpsTest, ReplaceCopyOverReadOnlyTarget) {
    machine.AddFile("C:\\Src\\a.dll", "new");
    machine.AddFile("C:\\Dst\\a.dll", "old").attributes = FILE_ATTRIBUTE_READONLY;

    EXPECT_TRUE(ReplaceCopy("C:\\Src\\a.dll", "C:\\Dst\\a.dll"));

    EXPECT_EQ(machine.Read("C:\\Dst\\a.dll"), "new");
    EXPECT_TRUE(machine.PendingOperations().empty());
}

// The target is loaded, so it cannot be overwritten where it is. ReplaceCopy moves the old file
// into a fresh folder under the temporary directory, puts the new copy at the original path, and
// lists both the moved file and its folder for deletion at the restart.
TEST_F(FileOpsTest, LoadedLibraryIsMovedAsideIntoAFolderOfTheRunsOwnAndReplaced) {
    std::string target = std::string(kSystem) + "TLKExtUI.dll";
    machine.AddFile("C:\\Src\\TLKExtUI.dll", "new");
    machine.AddFile(target, "old").inUse = true;

    EXPECT_TRUE(ReplaceCopy("C:\\Src\\TLKExtUI.dll", target));

    EXPECT_EQ(machine.Read(target), "new");
    // Names come back relative to kTemp. The folder is found by cutting the moved path at its last
    // backslash, and the moved file must keep its own name directly inside that folder.
    std::vector<std::string> aside = MovedIntoAsideFolders(machine, kTemp);
    ASSERT_EQ(aside.size(), 1u);
    const std::string moved = std::string(kTemp) + aside[0];
    const std::string folder = moved.substr(0, moved.rfind('\\'));
    EXPECT_EQ(moved, folder + "\\TLKExtUI.dll");
    EXPECT_EQ(machine.Read(moved), "old");
    // Made new and protected, as the work folder is; the file listed for
    // deletion at the restart before it moved in, its folder after it.
    EXPECT_TRUE(machine.File(folder)->security.protectedDacl);
    EXPECT_EQ(machine.File(folder)->security.owner, "S-1-5-32-544");
    const std::vector<sim::PendingOperation> pending = machine.PendingOperations();
    // pending[0] is the moved file and pending[1] its folder. An empty target means delete rather
    // than rename. Once Restart runs the folder is gone, which needs the file's entry to be
    // processed first.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0], (sim::PendingOperation{moved, "", false}));
    EXPECT_EQ(pending[1], (sim::PendingOperation{folder, "", false}));
    machine.Restart();
    EXPECT_FALSE(machine.Exists(folder));
}

TEST_F(FileOpsTest, ATemporaryFolderFullOfTakenNamesDoesNotStopAMoveAside) {
    // A standard user took every name GetTempFileName could give there.
    for (unsigned number = 1; number < 0x10000; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "_@%X.tmp", number);
        machine.AddFile(std::string(kTemp) + name, "");
    }
    std::string target = std::string(kSystem) + "TLKExtUI.dll";
    machine.AddFile("C:\\Src\\TLKExtUI.dll", "new");
    machine.AddFile(target, "old").inUse = true;

    EXPECT_TRUE(ReplaceCopy("C:\\Src\\TLKExtUI.dll", target));

    EXPECT_EQ(machine.Read(target), "new");
    // Exactly one moved file and no failure: the taken names did not make the move aside fail.
    EXPECT_EQ(MovedIntoAsideFolders(machine, kTemp).size(), 1u);
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

// A file that is neither in use nor locked is deleted at once. Nothing goes aside and nothing
// waits for the restart.
TEST_F(FileOpsTest, DeleteOrDeferDeletesWhatItCan) {
    machine.AddFile("C:\\Data\\plain.txt", "x");

    EXPECT_TRUE(DeleteOrDefer("C:\\Data\\plain.txt"));

    EXPECT_FALSE(machine.Exists("C:\\Data\\plain.txt"));
    EXPECT_TRUE(MovedIntoAsideFolders(machine, kTemp).empty());
    EXPECT_TRUE(machine.PendingOperations().empty());
}

TEST_F(FileOpsTest, FileOnAnotherDriveIsMovedIntoAFolderInThatDrivesRoot) {
    machine.AddFile("D:\\Tools\\lib.dll", "old").inUse = true;

    EXPECT_TRUE(DeleteOrDefer("D:\\Tools\\lib.dll"));

    EXPECT_FALSE(machine.Exists("D:\\Tools\\lib.dll"));
    std::vector<std::string> aside = MovedIntoAsideFolders(machine, "D:\\");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(machine.Read("D:\\" + aside[0]), "old");
    EXPECT_TRUE(PendingDeletion(machine, "D:\\" + aside[0]));
    EXPECT_TRUE(MovedIntoAsideFolders(machine, kTemp).empty());
}

// A locked file refuses even a rename. DeleteOrDefer still returns true by listing the file at its
// own path for deletion at the restart, marks a restart pending, and counts no failure.
TEST_F(FileOpsTest, FileThatCannotEvenBeRenamedWaitsAtItsPlaceForTheRestart) {
    sim::FileEntry& file = machine.AddFile("C:\\Data\\held.dll", "held");
    file.locked = true;

    EXPECT_TRUE(DeleteOrDefer("C:\\Data\\held.dll"));

    EXPECT_EQ(machine.Read("C:\\Data\\held.dll"), "held");
    EXPECT_TRUE(PendingDeletion(machine, "C:\\Data\\held.dll"));
    // No empty temporary file is left behind by the refused move.
    EXPECT_TRUE(MovedIntoAsideFolders(machine, kTemp).empty());
    EXPECT_TRUE(run_outcome::RestartPending());
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

// With isAdmin false the restart list cannot be written either. The call returns false, leaves the
// file and the pending list as they were, and counts at least one failure.
TEST_F(FileOpsTest, FileThatCanNeitherGoNorWaitIsReported) {
    sim::FileEntry& file = machine.AddFile("C:\\Data\\held.dll", "held");
    file.locked = true;
    machine.isAdmin = false;  // the restart list is refused too

    EXPECT_FALSE(DeleteOrDefer("C:\\Data\\held.dll"));

    EXPECT_EQ(machine.Read("C:\\Data\\held.dll"), "held");
    EXPECT_TRUE(machine.PendingOperations().empty());
    EXPECT_TRUE(MovedIntoAsideFolders(machine, kTemp).empty());
    EXPECT_GT(run_outcome::FailureCount(), 0);
}

// A path that does not exist counts as already removed: the call returns true and nothing is
// scheduled.
TEST_F(FileOpsTest, RemoveFolderOnAMissingPathSucceeds) {
    EXPECT_TRUE(RemoveFolder("C:\\Nothing\\Here"));
    EXPECT_TRUE(machine.PendingOperations().empty());
}

// The read-only tool.exe is deleted and the loaded lib.dll is moved aside into the temporary
// directory. That empties the folder, so it goes at once and no restart is needed.
TEST_F(FileOpsTest, RemoveFolderMovesALoadedLibraryAsideAndRemovesTheFolderAtOnce) {
    machine.AddFile("C:\\Product\\tool.exe", "tool").attributes = FILE_ATTRIBUTE_READONLY;
    machine.AddFile("C:\\Product\\lib.dll", "lib").inUse = true;

    EXPECT_TRUE(RemoveFolder("C:\\Product"));

    EXPECT_FALSE(machine.Exists("C:\\Product"));
    std::vector<std::string> aside = MovedIntoAsideFolders(machine, kTemp);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(machine.Read(std::string(kTemp) + aside[0]), "lib");
    EXPECT_FALSE(run_outcome::RestartPending());
}

// Only files are taken out, so the subfolder and its file stay. Because of that the folder cannot
// go now; it is listed for deletion at the restart instead, and a restart is marked pending.
TEST_F(FileOpsTest, RemoveFolderLeavesASubFolderAndDefersTheFolder) {
    machine.AddFile("C:\\Product\\a.txt", "a");
    machine.AddFile("C:\\Product\\Sub\\b.txt", "b");

    EXPECT_TRUE(RemoveFolder("C:\\Product"));

    EXPECT_FALSE(machine.Exists("C:\\Product\\a.txt"));
    EXPECT_EQ(machine.Read("C:\\Product\\Sub\\b.txt"), "b");
    EXPECT_TRUE(PendingDeletion(machine, "C:\\Product"));
    EXPECT_TRUE(run_outcome::RestartPending());
}

// Given a file rather than a folder, RemoveFolder leaves the file in place and schedules it for
// deletion at the restart.
TEST_F(FileOpsTest, RemoveFolderOnAFileSchedulesItsDeletion) {
    machine.AddFile("C:\\Product\\notes.txt", "notes");

    EXPECT_TRUE(RemoveFolder("C:\\Product\\notes.txt"));

    EXPECT_EQ(machine.Read("C:\\Product\\notes.txt"), "notes");
    EXPECT_TRUE(PendingDeletion(machine, "C:\\Product\\notes.txt"));
}

// The running program, here in use, must stay where it is. ReplaceCopy over it returns false and
// keeps its content. Removing its folder deletes readme.txt, but the program is neither moved
// aside nor scheduled for deletion.
TEST_F(FileOpsTest, TheRunningProgramIsNeverMovedAside) {
    StageWorkFolder();
    // This guard checks that OwnModulePath names the machine's module path, since the protection
    // tested here is keyed on that path.
    ASSERT_EQ(OwnModulePath(), machine.modulePath);
    machine.File(machine.modulePath)->inUse = true;
    machine.AddFile("C:\\Downloads\\readme.txt", "r");

    EXPECT_FALSE(ReplaceCopy(WorkFolder() + "TLKUp.exe", machine.modulePath));
    RemoveFolder("C:\\Downloads");

    EXPECT_EQ(machine.Read(machine.modulePath), "MZ setup");
    EXPECT_FALSE(machine.Exists("C:\\Downloads\\readme.txt"));
    EXPECT_TRUE(MovedIntoAsideFolders(machine, kTemp).empty());
    EXPECT_FALSE(PendingDeletion(machine, machine.modulePath));
}

// relativeName is resolved under the shell folder shellFolder, and win9x selects the older folder
// layout. gone lists folders that must be removed along with item; stays lists folders that must
// remain as directories.
struct SpecialItemCase {
    const char* name;
    const char* relativeName;
    int shellFolder;
    bool win9x;
    const char* item;                // the file that must be gone
    std::vector<const char*> gone;   // folders removed
    std::vector<const char*> stays;  // folders kept
};

class DeleteSpecialFolderItemTest : public setup_test::SetupTest,
                                    public ::testing::WithParamInterface<SpecialItemCase> {};

// The item is deleted, followed by at most two of its emptied parent folders. The other.lnk in the
// common Programs folder must survive.
TEST_P(DeleteSpecialFolderItemTest, DeletesTheItemAndAtMostTwoContainingFolders) {
    const SpecialItemCase& c = GetParam();
    // The layout has to be set before the item is added and the call resolves the shell folder.
    machine.win9x = c.win9x;
    machine.AddFile(c.item, "shell link");
    machine.AddFile("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\other.lnk", "o");

    DeleteSpecialFolderItem(c.relativeName, c.shellFolder);

    EXPECT_FALSE(machine.Exists(c.item));
    for (const char* folder : c.gone)
        EXPECT_FALSE(machine.Exists(folder)) << folder;
    for (const char* folder : c.stays)
        EXPECT_TRUE(IsDirectory(folder)) << folder;
    EXPECT_TRUE(
        machine.Exists("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\other.lnk"));
}

// This is the common Programs root used as a kept folder in the TwoLevels case: after A\\B and A
// are removed, it remains.
const char kPrograms[] = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";

// ThreeLevels shows the limit of two: C and B are removed, while A stays even though it is then
// empty. The two win9x cases resolve the same shell folders under C:\\WINDOWS.
INSTANTIATE_TEST_SUITE_P(
    Items, DeleteSpecialFolderItemTest,
    ::testing::Values(
        SpecialItemCase{"TwoLevels",
                        "\\A\\B\\x.lnk",
                        CSIDL_COMMON_PROGRAMS,
                        false,
                        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\A\\B\\x.lnk",
                        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\A\\B",
                         "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\A"},
                        {kPrograms}},
        SpecialItemCase{"ThreeLevels",
                        "\\A\\B\\C\\x.lnk",
                        CSIDL_COMMON_PROGRAMS,
                        false,
                        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\A\\B\\C\\x.lnk",
                        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\A\\B\\C",
                         "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\A\\B"},
                        {"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\A"}},
        SpecialItemCase{"DirectlyInTheFolder",
                        "\\Key Manager.lnk",
                        CSIDL_COMMON_DESKTOPDIRECTORY,
                        false,
                        "C:\\Users\\Public\\Desktop\\Key Manager.lnk",
                        {},
                        {"C:\\Users\\Public\\Desktop"}},
        SpecialItemCase{"Windows9xDesktop",
                        "\\Key Manager.lnk",
                        CSIDL_COMMON_DESKTOPDIRECTORY,
                        true,
                        "C:\\WINDOWS\\ALL Users\\Desktop\\Key Manager.lnk",
                        {},
                        {"C:\\WINDOWS\\ALL Users\\Desktop"}},
        SpecialItemCase{"Windows9xPrograms",
                        "\\G\\x.lnk",
                        CSIDL_COMMON_PROGRAMS,
                        true,
                        "C:\\WINDOWS\\Start Menu\\Programs\\G\\x.lnk",
                        {"C:\\WINDOWS\\Start Menu\\Programs\\G"},
                        {"C:\\WINDOWS\\Start Menu\\Programs"}}),
    [](const ::testing::TestParamInfo<SpecialItemCase>& info) { return info.param.name; });

TEST_F(FileOpsTest, FileVersionTextReadsTheFileVersionWithDots) {
    const struct {
        const char* name;
        const char* version;  // null: no version information
        const char* defaultText;
        const char* expected;
    } cases[] = {
        {"a.dll", nullptr, "1.0.0.5", "1.0.0.5"},  {"b.dll", nullptr, nullptr, ""},
        {"c.dll", "1, 0, 0, 5", "9.9", "1.0.0.5"}, {"d.dll", "5, 5, 0, 1", nullptr, "5.5.0.1"},
        {"e.dll", "", "1.0.0.5", "1.0.0.5"},
    };
    for (const auto& c : cases) {
        std::string path = std::string("C:\\Lib\\") + c.name;
        sim::FileEntry& file = machine.AddFile(path, "MZ");
        // Leaving fileVersion unset models a file that has no version information.
        if (c.version)
            file.fileVersion = c.version;
        EXPECT_EQ(FileVersionText(path, c.defaultText), c.expected) << c.name;
    }
    EXPECT_EQ(FileVersionText("C:\\Lib\\missing.dll", "1.0.0.5"), "1.0.0.5");
}

TEST_F(FileOpsTest, FileVersionTextUsesTheFilesOwnTranslation) {
    sim::FileEntry& file = machine.AddFile("C:\\Lib\\zh.dll", "MZ");
    file.fileVersion = "2, 1, 0, 7";
    file.versionLanguage = 0x0804;
    file.versionCodePage = 0x03A8;

    EXPECT_EQ(FileVersionText("C:\\Lib\\zh.dll", "1.0.0.5"), "2.1.0.7");
}

}  // namespace
