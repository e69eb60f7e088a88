// Self-removal: the self-delete library written to the temporary folder and
// started under rundll32 with the uninstaller's own path, quoted where a
// blank would split it.
#include <gtest/gtest.h>

#include <string>

#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "app/startup.h"
#include "remove/self_removal.h"
#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"

namespace {

const char kLibraryBytes[] = "MZ trace wipe";

class SelfRemovalTest : public ::testing::Test {
  protected:
    SelfRemovalTest() {
        State() = SetupState{};
        run_outcome::Reset();
        machine.resources[147].assign(kLibraryBytes, kLibraryBytes + sizeof kLibraryBytes - 1);
    }
    ~SelfRemovalTest() override {
        State() = SetupState{};
        run_outcome::Reset();
    }

    int OpenProcessHandles() const {
        int open = 0;
        for (const auto& [value, handle] : machine.handles) {
            open += handle->kind == sim::Machine::Handle::kProcess;
        }
        return open;
    }

    sim::Machine machine;
};

struct PathCase {
    const char* name;
    const char* tempPath;
    const char* modulePath;
    const char* commandLine;
};

class SelfRemovalPathTest : public SelfRemovalTest,
                            public ::testing::WithParamInterface<PathCase> {};

TEST_P(SelfRemovalPathTest, StartsTheLibraryWithTheOwnPathAndWaitsForNothing) {
    const PathCase& c = GetParam();
    machine.tempPath = c.tempPath;
    machine.AddFolder(c.tempPath);
    machine.modulePath = c.modulePath;

    LaunchSelfRemoval();

    const std::string library = std::string(c.tempPath) + "TraceWipe.dll";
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

INSTANTIATE_TEST_SUITE_P(
    Paths, SelfRemovalPathTest,
    ::testing::Values(
        PathCase{"blank in the own path only", "C:\\Temp\\",
                 "C:\\Program Files\\DUDireza\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Temp\\TraceWipe.dll\",_TraceWipe@16 "
                 "\"C:\\Program Files\\DUDireza\\Uninstall.exe\""},
        PathCase{"blank in the temporary folder only",
                 "C:\\Documents and Settings\\Ann Lee\\Local Settings\\Temp\\",
                 "C:\\Apps\\DUDireza\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Documents and Settings\\Ann Lee\\Local "
                 "Settings\\Temp\\TraceWipe.dll\",_TraceWipe@16 C:\\Apps\\DUDireza\\Uninstall.exe"},
        PathCase{"no blank anywhere", "C:\\Temp\\", "C:\\Apps\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Temp\\TraceWipe.dll\",_TraceWipe@16 "
                 "C:\\Apps\\Uninstall.exe"},
        PathCase{"blanks in both", "C:\\Users\\Ann Lee\\Temp\\",
                 "C:\\Program Files (x86)\\DUDireza\\Uninstall.exe",
                 "C:\\Windows\\rundll32.exe \"C:\\Users\\Ann Lee\\Temp\\TraceWipe.dll\","
                 "_TraceWipe@16 \"C:\\Program Files (x86)\\DUDireza\\Uninstall.exe\""}));

TEST_F(SelfRemovalTest, WithoutRundll32InTheWindowsFolderTheSystemFolderHostsIt) {
    machine.Make64Bit();
    Probe64BitWindows();
    machine.files.erase("C:\\Windows\\rundll32.exe");
    machine.modulePath = "C:\\Apps\\Uninstall.exe";

    LaunchSelfRemoval();

    ASSERT_EQ(machine.launches.size(), 1u);
    EXPECT_EQ(machine.launches[0].commandLine,
              "C:\\Windows\\system32\\rundll32.exe "
              "\"C:\\Users\\Ann\\AppData\\Local\\Temp\\TraceWipe.dll\",_TraceWipe@16 "
              "C:\\Apps\\Uninstall.exe");
    EXPECT_EQ(machine.launches[0].folder, "C:\\Windows\\system32");
    // The 32-bit host, as the library is 32-bit.
    EXPECT_EQ(machine.processes.back().imagePath, "C:\\Windows\\SysWOW64\\rundll32.exe");
}

TEST_F(SelfRemovalTest, StartsAlsoWhenTheUninstallersFileIsAlreadyMovedAside) {
    machine.modulePath = "C:\\Apps\\Uninstall.exe";
    ASSERT_FALSE(machine.Exists(machine.modulePath));

    LaunchSelfRemoval();

    ASSERT_EQ(machine.launches.size(), 1u);
    EXPECT_EQ(machine.processes.back().imagePath, "C:\\Windows\\rundll32.exe");
}

}  // namespace
