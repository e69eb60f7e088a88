// Self-removal: the self-delete library written into a folder of its own that
// the run makes new in the temporary folder, and started under rundll32 with
// the uninstaller's own path, quoted where a blank would split it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/own_image.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "app/startup.h"
#include "remove/self_removal.h"
#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"
#include "tests/unit/setup_fixture.h"

namespace {

// The helper's contents as resource 147 of the running program; the tests compare the written
// library with these exact bytes.
const char kLibraryBytes[] = "MZ trace wipe";
// The helper's folder as the machine's first random name makes it.
#define kHelperFolder "DUDiRezaRemoval_0101010101010101"

// Unlike an installation, the fixture leaves the program's own file unheld, and gives the program
// the helper library to write out.
class SelfRemovalTest : public setup_test::SetupTest {
  protected:
    SelfRemovalTest() {
        // Start-up of a removal does not hold the program's own file.
        own_image::Close();
        // `sizeof` counts the closing null, so subtracting one stores just the 13 visible
        // characters, which is what `Read` must return to equal `kLibraryBytes`.
        machine.resources[147].assign(kLibraryBytes, kLibraryBytes + sizeof kLibraryBytes - 1);
    }

    // Counts the machine's handles still open whose kind is a process; each bool adds 0 or 1. A
    // result of 0 after a launch shows the started process's handle was not kept.
    int OpenProcessHandles() const {
        int open = 0;
        for (const auto& [value, handle] : machine.handles) {
            open += handle->kind == sim::Machine::Handle::kProcess;
        }
        return open;
    }
};

// One path layout: `name` labels failures, `tempPath` ends in a backslash so the helper folder can
// be appended directly, and `commandLine` is the exact line expected.
struct PathCase {
    const char* name;
    const char* tempPath;
    const char* modulePath;
    const char* commandLine;
};

class SelfRemovalPathTest : public SelfRemovalTest,
                            public ::testing::WithParamInterface<PathCase> {};

// `nowMs` staying 0 shows the launch did not wait: no simulated time passed. Together with no open
// process handle, the uninstaller is left free to exit.
TEST_P(SelfRemovalPathTest, StartsTheLibraryWithTheOwnPathAndWaitsForNothing) {
    const PathCase& c = GetParam();
    machine.tempPath = c.tempPath;
    machine.AddFolder(c.tempPath);
    machine.modulePath = c.modulePath;

    LaunchSelfRemoval();

    // With "C:\\Temp\\" this gives "C:\\Temp\\DUDiRezaRemoval_0101010101010101\\TraceWipe.dll".
    const std::string library = std::string(c.tempPath) + kHelperFolder + "\\TraceWipe.dll";
    EXPECT_EQ(machine.Read(library), kLibraryBytes) << c.name;
    ASSERT_EQ(machine.launches.size(), 1u) << c.name;
    const sim::Launch& launch = machine.launches[0];
    EXPECT_EQ(launch.api, "CreateProcessA");
    EXPECT_EQ(launch.commandLine, c.commandLine) << c.name;
    EXPECT_EQ(launch.file, "C:\\Windows\\rundll32.exe");
    EXPECT_EQ(launch.folder, "C:\\Windows");
    EXPECT_EQ(launch.flags, static_cast<DWORD>(STARTF_FORCEOFFFEEDBACK));
    EXPECT_EQ(launch.creationFlags, static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(machine.nowMs, 0u);
    EXPECT_EQ(OpenProcessHandles(), 0);
}

// In every case the library path is quoted, but the uninstaller's path is quoted only when it
// holds a blank: "C:\\Apps\\Uninstall.exe" stays bare, while "C:\\Program
// Files\\DUDireza\\Uninstall.exe" is wrapped in quotes.
INSTANTIATE_TEST_SUITE_P(
    Paths, SelfRemovalPathTest,
    ::testing::Values(
        PathCase{"blank in the own path only", "C:\\Temp\\",
                 "C:\\Program Files\\DUDireza\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Temp\\" kHelperFolder
                 "\\TraceWipe.dll\",_TraceWipe@16 "
                 "\"C:\\Program Files\\DUDireza\\Uninstall.exe\""},
        PathCase{"blank in the temporary folder only",
                 "C:\\Documents and Settings\\Ann Lee\\Local Settings\\Temp\\",
                 "C:\\Apps\\DUDireza\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Documents and Settings\\Ann Lee\\Local "
                 "Settings\\Temp\\" kHelperFolder
                 "\\TraceWipe.dll\",_TraceWipe@16 C:\\Apps\\DUDireza\\Uninstall.exe"},
        PathCase{"no blank anywhere", "C:\\Temp\\", "C:\\Apps\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Temp\\" kHelperFolder
                 "\\TraceWipe.dll\",_TraceWipe@16 "
                 "C:\\Apps\\Uninstall.exe"},
        PathCase{"blanks in both", "C:\\Users\\Ann Lee\\Temp\\",
                 "C:\\Program Files (x86)\\DUDireza\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Users\\Ann Lee\\Temp\\" kHelperFolder
                 "\\TraceWipe.dll\","
                 "_TraceWipe@16 \"C:\\Program Files (x86)\\DUDireza\\Uninstall.exe\""}));

// The command line names system32, yet the process actually runs the SysWOW64 copy, as the 32-bit
// view of system32 is redirected there. The temporary folder here is the fixture's default.
TEST_F(SelfRemovalTest, WithoutRundll32InTheWindowsFolderTheSystemFolderHostsIt) {
    machine.Make64Bit();
    // The probe's answer is not checked here, unlike in `Use64BitWindows`; only its effect on
    // later paths matters.
    Probe64BitWindows();
    machine.files.erase("C:\\Windows\\rundll32.exe");
    machine.modulePath = "C:\\Apps\\Uninstall.exe";

    LaunchSelfRemoval();

    ASSERT_EQ(machine.launches.size(), 1u);
    EXPECT_EQ(machine.launches[0].commandLine,
              "C:\\Windows\\system32\\rundll32.exe "
              "\"C:\\Users\\Ann\\AppData\\Local\\Temp\\" kHelperFolder
              "\\TraceWipe.dll\",_TraceWipe@16 "
              "C:\\Apps\\Uninstall.exe");
    EXPECT_EQ(machine.launches[0].folder, "C:\\Windows\\system32");
    // The 32-bit host, as the library is 32-bit.
    EXPECT_EQ(machine.processes.back().imagePath, "C:\\Windows\\SysWOW64\\rundll32.exe");
}

TEST_F(SelfRemovalTest, StartsAlsoWhenTheUninstallersFileIsAlreadyMovedAside) {
    machine.modulePath = "C:\\Apps\\Uninstall.exe";
    // Premise check: the machine has no file at this path, so the launch must not depend on the
    // uninstaller's file still being there.
    ASSERT_FALSE(machine.Exists(machine.modulePath));

    LaunchSelfRemoval();

    ASSERT_EQ(machine.launches.size(), 1u);
    EXPECT_EQ(machine.processes.back().imagePath, "C:\\Windows\\rundll32.exe");
}

// The planted file sits directly in the temporary folder, owned by another account, read-only and
// denying changes. The launch must name the library in the run's own folder and never the planted
// path. The planted file keeps its contents, and the child inherits no handles.
TEST_F(SelfRemovalTest, APlantedLibraryInTheTemporaryFolderIsNeverLoaded) {
    // A teller left a library of the helper's name in the shared folder,
    // read-only and closed to everyone but them.
    const std::string planted = machine.tempPath + "TraceWipe.dll";
    sim::FileEntry& file = machine.AddFile(planted, "MZ planted");
    file.attributes = FILE_ATTRIBUTE_READONLY;
    file.deniesChanges = true;
    file.security.owner = "S-1-5-21-1000-2000-3000-1002";
    machine.modulePath = "C:\\Apps\\Uninstall.exe";

    LaunchSelfRemoval();

    ASSERT_EQ(machine.launches.size(), 1u);
    const std::string library = machine.tempPath + kHelperFolder "\\TraceWipe.dll";
    EXPECT_NE(machine.launches[0].commandLine.find("\"" + library + "\""), std::string::npos);
    EXPECT_EQ(machine.launches[0].commandLine.find(planted), std::string::npos);
    EXPECT_EQ(machine.Read(library), kLibraryBytes);
    EXPECT_EQ(machine.Read(planted), "MZ planted");
    EXPECT_FALSE(machine.launches[0].inheritHandles);
}

TEST_F(SelfRemovalTest, TheHelperAndItsFolderGoAtTheNextRestart) {
    machine.modulePath = "C:\\Apps\\Uninstall.exe";

    LaunchSelfRemoval();

    const std::string folder = machine.tempPath + kHelperFolder;
    // The library is queued before its folder, as a folder can only be deleted once it is empty.
    const std::vector<sim::PendingOperation> pending = machine.PendingOperations();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0], (sim::PendingOperation{folder + "\\TraceWipe.dll", "", false}));
    EXPECT_EQ(pending[1], (sim::PendingOperation{folder, "", false}));
    // Protected as every folder the run makes; no restart is asked for.
    EXPECT_TRUE(machine.File(folder)->security.protectedDacl);
    // The removal at restart is queued quietly: no restart is reported to the user.
    EXPECT_FALSE(run_outcome::RestartPending());

    machine.Restart();
    EXPECT_FALSE(machine.Exists(folder));
}

// Running as SYSTEM with a second temporary path offered, the helper goes under SystemTemp rather
// than the Windows TEMP.
TEST_F(SelfRemovalTest, SystemPutsTheHelperWhereOnlyAdministratorsWrite) {
    machine.userSid = "S-1-5-18";
    machine.tempPath = "C:\\Windows\\TEMP\\";
    machine.tempPath2 = "C:\\Windows\\SystemTemp\\";
    machine.AddFolder("C:\\Windows\\SystemTemp");
    machine.modulePath = "C:\\Apps\\Uninstall.exe";

    LaunchSelfRemoval();

    ASSERT_EQ(machine.launches.size(), 1u);
    EXPECT_NE(machine.launches[0].commandLine.find("\"C:\\Windows\\SystemTemp\\" kHelperFolder
                                                   "\\TraceWipe.dll\""),
              std::string::npos);
}

TEST_F(SelfRemovalTest, AHelperThatCannotBeWrittenWholeStartsNothingAndLeavesNothing) {
    // Four bytes of space cannot hold the 13-byte library, so the write falls short. Nothing is
    // launched, the new folder is removed again, and nothing is queued for the restart.
    machine.diskSpaceLeft = 4;
    machine.modulePath = "C:\\Apps\\Uninstall.exe";

    LaunchSelfRemoval();

    EXPECT_TRUE(machine.launches.empty());
    EXPECT_FALSE(machine.Exists(machine.tempPath + kHelperFolder));
    EXPECT_TRUE(machine.PendingOperations().empty());
}

}  // namespace
