// The installation step: system files and COM registration on 32-bit and
// 64-bit Windows, and the whole sequence with what it reports.
#include "install/install_product.h"

#include <gtest/gtest.h>

#include "core/side_work.h"
#include "install/program_folder.h"
#include "product/names.h"
#include "tests/unit/setup_fixture.h"

namespace {

using product::kProductKeyPath;
using product::kRunKeyPath;
using product::kUninstallKeyPath;

using setup_test::BlobText;
using setup_test::kSystem;
using setup_test::kSysWow;

// The launches of this program are the ones picked out as registrations, compared case-folded
// against each launch's file.
const char kRegistrationServer[] = "C:\\Windows\\system32\\regsvr32.exe";

// For each start of the registration server, the fixture records whether the library named on its
// command line existed. Registrations() then pairs that record with the machine's launch records,
// in order.
class InstallSystemFilesTest : public setup_test::SetupTest {
  protected:
    // The registrations started, each with whether its library was in place
    // (as the server saw it) when it started.
    struct Registration {
        std::string parameters;
        bool redirectionOff;
        bool libraryPresent;
    };

    // The fake server takes the text after "/s \"", skipping those 4 characters, and cuts it at
    // the closing quote. For example, /s "C:\\Windows\\system32\\KeyWarden.dll" yields
    // C:\\Windows\\system32\\KeyWarden.dll. It resolves that path as the machine currently maps it
    // and appends whether it exists to present_.
    void WatchRegistrations() {
        sim::ProgramBehaviour server;
        server.run = [this](const std::string& commandLine) {
            size_t open = commandLine.find("/s \"");
            std::string library = commandLine.substr(open + 4);
            library = library.substr(0, library.find('"'));
            present_.push_back(machine.Exists(machine.Resolve(library)));
        };
        machine.programs[kRegistrationServer] = server;
    }

    // Only registration-server launches are kept, in launch order. Each must be shown normally,
    // start in system32 and not inherit handles. The n-th launch is paired with the n-th server
    // run; a launch without a recorded run gets libraryPresent false.
    std::vector<Registration> Registrations() {
        std::vector<Registration> found;
        for (const sim::Launch& launch : machine.launches) {
            if (sim::Fold(launch.file) != sim::Fold(kRegistrationServer))
                continue;
            EXPECT_EQ(launch.show, SW_SHOWNORMAL);
            EXPECT_EQ(launch.folder, "C:\\Windows\\system32");
            EXPECT_FALSE(launch.inheritHandles);
            found.push_back({launch.parameters, launch.redirectionOff,
                             found.size() < present_.size() && present_[found.size()]});
        }
        return found;
    }

    // Every file of the set must be in folder with its blob text, and the file is named on
    // failure.
    void ExpectSetIn(PayloadSet set, const std::string& folder) {
        for (const PayloadEntry& row : Rows(set)) {
            EXPECT_EQ(machine.Read(folder + row.fileName), BlobText(row.resourceId))
                << folder << row.fileName;
        }
    }

    // One entry per server run, in run order, filled by the behaviour WatchRegistrations installs.
    std::vector<bool> present_;
};

// On 32-bit Windows both the system-library set and the COM-server set go to system32. The two COM
// servers are registered in this order, each only after its library is in place, and redirection
// is never turned off.
TEST_F(InstallSystemFilesTest, ThirtyTwoBitWindowsGetsThirteenFilesAndTwoRegistrations) {
    WatchRegistrations();
    StageWorkFolder();

    InstallSystemFiles(setup_test::ListOf(Facts()), WorkFolder());

    ExpectSetIn(PayloadSet::SystemLibs32, kSystem);
    ExpectSetIn(PayloadSet::ComServers32, kSystem);
    // 13 files besides the two programs the machine has there.
    EXPECT_EQ(machine.List(kSystem).size(), 13u + 2u);
    std::vector<Registration> registrations = Registrations();
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].parameters, "/s \"C:\\Windows\\system32\\KeyWarden.dll\"");
    EXPECT_EQ(registrations[1].parameters, "/s \"C:\\Windows\\system32\\DUDiRezaCom.dll\"");
    for (const Registration& r : registrations) {
        EXPECT_TRUE(r.libraryPresent) << r.parameters;
        EXPECT_FALSE(r.redirectionOff) << r.parameters;
    }
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

// The 32-bit sets reach SysWOW64 and the 64-bit sets the native directory; neither directory
// receives the other's variant of TLKExtUI. Four registrations follow: the two 32-bit ones with
// redirection on, then the two _64 ones with it off. Afterwards redirection is back on, with every
// disable matched by a revert.
TEST_F(InstallSystemFilesTest, SixtyFourBitWindowsAlsoFillsTheNativeSystemDirectory) {
    Use64BitWindows();
    WatchRegistrations();
    StageWorkFolder();

    InstallSystemFiles(setup_test::ListOf(Facts()), WorkFolder());

    // The same folder text reached SysWOW64 first and the native directory
    // with redirection off.
    ExpectSetIn(PayloadSet::SystemLibs32, kSysWow);
    ExpectSetIn(PayloadSet::ComServers32, kSysWow);
    ExpectSetIn(PayloadSet::SystemLibs64, kSystem);
    ExpectSetIn(PayloadSet::ComServers64, kSystem);
    EXPECT_EQ(machine.List(kSysWow).size(), 13u + 2u);
    EXPECT_EQ(machine.List(kSystem).size(), 12u + 2u);
    EXPECT_FALSE(machine.Exists(std::string(kSystem) + "TLKExtUI.dll"));
    EXPECT_FALSE(machine.Exists(std::string(kSysWow) + "TLKExtUI_64.dll"));

    std::vector<Registration> registrations = Registrations();
    ASSERT_EQ(registrations.size(), 4u);
    EXPECT_EQ(registrations[0].parameters, "/s \"C:\\Windows\\system32\\KeyWarden.dll\"");
    EXPECT_EQ(registrations[1].parameters, "/s \"C:\\Windows\\system32\\DUDiRezaCom.dll\"");
    EXPECT_EQ(registrations[2].parameters, "/s \"C:\\Windows\\system32\\KeyWarden_64.dll\"");
    EXPECT_EQ(registrations[3].parameters, "/s \"C:\\Windows\\system32\\DUDiRezaCom_64.dll\"");
    for (size_t i = 0; i < registrations.size(); ++i) {
        EXPECT_EQ(registrations[i].redirectionOff, i >= 2) << i;
        EXPECT_TRUE(registrations[i].libraryPresent) << i;
    }
    EXPECT_FALSE(machine.RedirectionOff());
    EXPECT_EQ(machine.redirectionDisables, machine.redirectionReverts);
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

TEST_F(InstallSystemFilesTest, LoadedLibraryIsReplacedAndAHeldOneAtTheRestart) {
    StageWorkFolder();
    machine.AddFile(std::string(kSystem) + "VlKeyAPI.dll", "old loaded").inUse = true;
    sim::FileEntry& held = machine.AddFile(std::string(kSystem) + "KeyWarden.dll", "old held");
    held.locked = true;

    InstallSystemFiles(setup_test::ListOf(Facts()), WorkFolder());

    EXPECT_EQ(machine.Read(std::string(kSystem) + "VlKeyAPI.dll"), BlobText(149));
    // The held library keeps its old version until the restart puts the new
    // copy in its place; its registration still starts now.
    EXPECT_EQ(machine.Read(std::string(kSystem) + "KeyWarden.dll"), "old held");
    EXPECT_EQ(Registrations().size(), 2u);
    EXPECT_EQ(machine.Read(std::string(kSystem) + "DUDiRezaCom.dll"), BlobText(140));
    EXPECT_EQ(run_outcome::FailureCount(), 0);
    EXPECT_TRUE(run_outcome::RestartPending());

    machine.Restart();
    EXPECT_EQ(machine.Read(std::string(kSystem) + "KeyWarden.dll"), BlobText(142));
}

// A folder with the library's name blocks the copy both now and at the restart. Exactly one
// failure is counted, no restart is pending, and the folder is left as it was.
TEST_F(InstallSystemFilesTest, LibraryThatCannotBePlacedAtAllIsReported) {
    StageWorkFolder();
    // A folder of the library's name: no copy goes there, now or later.
    machine.AddFolder(std::string(kSystem) + "VlKeyAPI.dll");

    InstallSystemFiles(setup_test::ListOf(Facts()), WorkFolder());

    EXPECT_TRUE(machine.File(std::string(kSystem) + "VlKeyAPI.dll")->directory);
    EXPECT_EQ(run_outcome::FailureCount(), 1);
    EXPECT_FALSE(run_outcome::RestartPending());
}

// With one staged file erased, its copy fails and is counted. The other files, such as
// VlKeyAPI.dll, are still installed.
TEST_F(InstallSystemFilesTest, MissingStagedFileIsReported) {
    StageWorkFolder();
    machine.files.erase(WorkFolder() + "TLKExtUI.dll");

    InstallSystemFiles(setup_test::ListOf(Facts()), WorkFolder());

    EXPECT_FALSE(machine.Exists(std::string(kSystem) + "TLKExtUI.dll"));
    EXPECT_EQ(machine.Read(std::string(kSystem) + "VlKeyAPI.dll"), BlobText(149));
    EXPECT_GT(run_outcome::FailureCount(), 0);
}
TEST_F(InstallSystemFilesTest, WithoutASideThreadEachRegistrationStartsInPlace) {
    // Where no thread can be made, a start left to a side thread is made at
    // once on the run's thread, with redirection as it is there.
    machine.threadCreationFails = true;
    Use64BitWindows();
    WatchRegistrations();
    StageWorkFolder();

    InstallSystemFiles(setup_test::ListOf(Facts()), WorkFolder());

    std::vector<Registration> registrations = Registrations();
    // The same four registrations, in the same order and with the same redirection state, run on
    // the run's own thread. Nothing is left pending for side threads, and redirection ends up
    // restored.
    ASSERT_EQ(registrations.size(), 4u);
    for (size_t i = 0; i < registrations.size(); ++i) {
        EXPECT_EQ(registrations[i].redirectionOff, i >= 2) << i;
        EXPECT_TRUE(registrations[i].libraryPresent) << i;
    }
    EXPECT_FALSE(side_work::Pending());
    EXPECT_FALSE(machine.RedirectionOff());
    EXPECT_EQ(machine.redirectionDisables, machine.redirectionReverts);
}

// This fixture is used for the whole InstallProduct sequence.
class InstallProductTest : public setup_test::SetupTest {};

// The running TLKUp.exe is stopped. Files reach SysWOW64, the native system directory and the
// program folder, where Uninstall.exe is a copy of the running program. The uninstall key, the
// plug-in key and the provider key in the 64-bit registry view are written, along with a Run
// value. Redirection ends up on and no failure is counted.
TEST_F(InstallProductTest, CleanSixtyFourBitInstallationPlacesEverythingAndReportsNothing) {
    Use64BitWindows();
    machine.AddProcess("TLKUp.exe");
    StageWorkFolder();

    InstallProduct(Facts());

    EXPECT_FALSE(machine.IsRunning("TLKUp.exe"));
    EXPECT_EQ(machine.Read(std::string(kSysWow) + "npkeywarden.dll"), BlobText(157));
    EXPECT_EQ(machine.Read(std::string(kSystem) + "VlKeyAPI_64.dll"), BlobText(150));
    EXPECT_EQ(machine.Read("C:\\Program Files (x86)\\DUDireza\\TLKUsbKeyTools.exe"), BlobText(152));
    EXPECT_EQ(machine.Read("C:\\Program Files (x86)\\DUDireza\\Uninstall.exe"), "MZ setup");
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKeyPath));
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\MozillaPlugins\\@velmora.com.cn/npkeywarden"));
    EXPECT_TRUE(machine.KeyExists(
        HKEY_LOCAL_MACHINE,
        "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Velmura CSP for PVBC v1.0",
        sim::View::k64));
    EXPECT_NE(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKeyPath, "TLKUsbKeyTools.exe"), nullptr);
    EXPECT_FALSE(machine.RedirectionOff());
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

// Without administrator rights the product key is not written and a failure is counted.
// TLKExtUI.dll still reaches system32, so a registry failure does not stop the rest of the
// sequence.
TEST_F(InstallProductTest, RegistryThatCannotBeWrittenIsReportedAndTheRestGoesOn) {
    StageWorkFolder();
    machine.isAdmin = false;

    InstallProduct(Facts());

    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kProductKeyPath));
    EXPECT_EQ(machine.Read(std::string(kSystem) + "TLKExtUI.dll"), BlobText(144));
    EXPECT_GT(run_outcome::FailureCount(), 0);
}

}  // namespace
