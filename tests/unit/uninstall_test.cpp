// The uninstall sequence on 32-bit and 64-bit Windows: what goes (program
// folder, profile INI folder, shortcuts, system libraries, registry entries
// in both views) and what stays (the browser plug-in with its registration,
// the COM libraries, everything of other programs).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/own_image.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "app/startup.h"
#include "install/payload.h"
#include "install/browser_plugin.h"
#include "remove/uninstall.h"
#include "install/staging.h"
#include "tests/machine/machine.h"
#include "tests/unit/setup_fixture.h"

namespace {

// The plug-in key installation writes, which removal leaves.
const std::string kPluginKey = std::string("SOFTWARE\\MozillaPlugins\\") + kBrowserPluginId;

// Installed puts the product's two tool values here next to one value of another program, and
// every full removal must drop only the product's two.
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Whether this entry is still there after a run tells if the removal can be started again: it
// stays when the product key could not go, and goes otherwise.
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\DUDiReza_V4";
// Installed stores one DWORD here; a subkey added by hand below this key is how several tests make
// its deletion fail.
const char kProductKey[] = "Software\\DUDireza";
// Each provider key is this prefix plus one name from kProviders; a provider outside that list is
// expected to remain after removal.
const char kProviderPrefix[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
// On 64-bit Windows, Installed writes each of these three names in both registry views, so a
// removal has to clear both views.
const char* const kProviders[] = {"Velmura CSP for PVBC v1.0", "Velmura CSP for PVBC v2.0",
                                  "ZurivAvid VudUzud CSP V1 For TLK"};
// On 32-bit Windows both the 32-bit libraries and the COM libraries sit in this directory.
const char kSystem32[] = "C:\\Windows\\system32\\";
// On 64-bit Windows the 32-bit libraries sit here, and system32 holds the 64-bit ones.
const char kSysWow64[] = "C:\\Windows\\SysWOW64\\";
// Installed puts one INI file in this folder; the whole folder must be gone afterwards, not just
// the file.
const char kProfileIniFolder[] = "C:\\Users\\Public\\DUDiReza";
// Installed puts two shortcuts in this folder, and removal must delete the folder itself.
const char kMenuFolder[] =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\RUZadevo Dur Azavozo Rozu - ES(VL)";
// The title matches the catalogue language that Installed fills; a shortcut with another title
// must survive.
const char kDesktopShortcut[] =
    "C:\\Users\\Public\\Desktop\\RUZadevo Dur Azavozo Rozu - ES(VL).lnk";
// Installed never adds these libraries; LegacyLibraryTest adds them only in its "present" cases.
const char* const kLegacyLibraries[] = {"EkeyResv3_pvbc.dll", "EkeyResv3E_pvbc.dll",
                                        "EkeyResv3T_pvbc.dll"};
// Removal must leave these libraries in the 32-bit system directory.
const char* const kComLibraries32[] = {"KeyWarden.dll", "DUDiRezaCom.dll"};
// These exist only on 64-bit Windows, in system32, and removal must also leave them.
const char* const kComLibraries64[] = {"KeyWarden_64.dll", "DUDiRezaCom_64.dll"};

// Each test builds a machine with Installed, or only fills the language, and then calls Uninstall;
// the checks then read the simulated machine and run_outcome.
class UninstallTest : public setup_test::SetupTest {
  protected:
    // Start-up of a removal does not hold the program's own file.
    UninstallTest() { own_image::Close(); }

    // The product's part of a removal and its last step (the companion
    // kits run in between).
    void Uninstall() {
        // The product's part runs first, so any failure it counts is known before the last step
        // decides about the entry and the uninstaller.
        UninstallProduct();
        // The tests show this step keeps the entry and module when the product key stayed, but
        // removes them when only 64-bit provider keys are left.
        RemoveUninstaller();
    }

    // The machine as an installation leaves it, with the product's tools
    // running and this uninstaller started from the program folder.
    void Installed(bool is64Bit) {
        // This has to come before Probe64BitWindows, which reads the machine's bitness into the
        // setup state.
        if (is64Bit)
            machine.Make64Bit();
        // On 64-bit Windows the program lives under the x86 Program Files folder;
        // ExpectProductEntriesGone checks whichever folder is chosen here.
        programFolder =
            is64Bit ? "C:\\Program Files (x86)\\DUDireza" : "C:\\Program Files\\DUDireza";
        machine.modulePath = programFolder + "\\Uninstall.exe";
        // Marked in use, so the running uninstaller cannot simply be deleted;
        // RunningUninstallerIsMovedAsideAndItsFolderGoesNow checks what happens to it.
        machine.AddFile(machine.modulePath, "MZ uninstaller").inUse = true;
        // Because the removal starts inside the folder it must delete, the folder can only go once
        // the current directory has moved elsewhere.
        machine.currentDirectory = programFolder;
        Probe64BitWindows();
        // The catalogue language decides which shortcut titles the removal looks for.
        State().language = FillCatalogue();

        // All three tools get files, but only two of them are started as processes below.
        for (const char* tool : {"TLKUsbKeyTools.exe", "VLReg_pvbc.exe", "TLKUp.exe"}) {
            machine.AddFile(programFolder + "\\" + tool, "MZ");
        }
        machine.AddProcess("TLKUsbKeyTools.exe");
        machine.AddProcess("VLReg_pvbc.exe");
        machine.AddFile(std::string(kProfileIniFolder) + "\\DUDiReza.ini", "[bank]");
        machine.AddFile(std::string(kMenuFolder) + "\\Key Manager.lnk");
        machine.AddFile(std::string(kMenuFolder) + "\\Uninstall.lnk");
        machine.AddFile(kDesktopShortcut);
        // This belongs to another program and must still exist afterwards.
        machine.AddFile("C:\\Users\\Public\\Desktop\\Other program.lnk");

        // The 32-bit system directory depends on bitness: SysWOW64 on 64-bit, system32 on 32-bit.
        const std::string libs32 = is64Bit ? kSysWow64 : kSystem32;
        // Each payload row gets a file; afterwards it should exist exactly when its keepOnRemoval
        // flag is set.
        for (const PayloadEntry& row : Rows(PayloadSet::SystemLibs32)) {
            machine.AddFile(libs32 + row.fileName, "lib32");
        }
        for (const char* name : kComLibraries32)
            machine.AddFile(libs32 + name, "com32");
        // 64-bit libraries are added only on 64-bit Windows, in the native system32.
        if (is64Bit) {
            for (const PayloadEntry& row : Rows(PayloadSet::SystemLibs64)) {
                machine.AddFile(std::string(kSystem32) + row.fileName, "lib64");
            }
            for (const char* name : kComLibraries64)
                machine.AddFile(std::string(kSystem32) + name);
        }

        // Both product Run values point at the program folder.
        machine.SetString(HKEY_LOCAL_MACHINE, kRunKey, "VLReg_pvbc(user)", programFolder);
        machine.SetString(HKEY_LOCAL_MACHINE, kRunKey, "TLKUsbKeyTools.exe", programFolder);
        // The value of another program, which removal has to leave alone.
        machine.SetString(HKEY_LOCAL_MACHINE, kRunKey, "OtherTool", "C:\\other.exe");
        machine.SetString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", "product");
        machine.SetDword(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion", 5600);
        // The plug-in key that removal is expected to keep.
        machine.SetString(HKEY_LOCAL_MACHINE, kPluginKey, "Path", "npkeywarden.dll");
        // Each provider key gets a Type of 1 in the default view.
        for (const char* provider : kProviders) {
            machine.SetDword(HKEY_LOCAL_MACHINE, std::string(kProviderPrefix) + provider, "Type",
                             1);
            // Only on 64-bit Windows is a copy also written to the 64-bit view.
            if (is64Bit) {
                machine.SetDword(HKEY_LOCAL_MACHINE, std::string(kProviderPrefix) + provider,
                                 "Type", 1, sim::View::k64);
            }
        }
    }

    // The view argument picks which registry view is checked for the provider key.
    bool ProviderKeyExists(const char* provider, sim::View view) {
        return machine.KeyExists(HKEY_LOCAL_MACHINE, std::string(kProviderPrefix) + provider, view);
    }

    // Files whose deletion was put off to the next restart ("_@" names).
    std::vector<std::string> MovedAside() const {
        // Names are relative to tempPath; a test adds tempPath in front to read the moved file.
        return setup_test::MovedAside(machine, machine.tempPath);
    }

    // These checks apply to every full removal: the product's Run values, entry, key, folders,
    // shortcuts and processes go, while the other program's value and shortcut, the plug-in key
    // and an unrelated provider stay.
    void ExpectProductEntriesGone() {
        EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKey, "VLReg_pvbc(user)"), nullptr);
        EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKey, "TLKUsbKeyTools.exe"), nullptr);
        EXPECT_NE(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKey, "OtherTool"), nullptr);
        EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
        EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kPluginKey));
        EXPECT_TRUE(machine.KeyExists(
            HKEY_LOCAL_MACHINE,
            std::string(kProviderPrefix) + "Microsoft Base Cryptographic Provider v1.0"));
        EXPECT_FALSE(machine.Exists(programFolder));
        EXPECT_FALSE(machine.Exists(kProfileIniFolder));
        EXPECT_FALSE(machine.Exists(kMenuFolder));
        EXPECT_FALSE(machine.Exists(kDesktopShortcut));
        EXPECT_TRUE(machine.Exists("C:\\Users\\Public\\Desktop\\Other program.lnk"));
        EXPECT_FALSE(machine.IsRunning("TLKUsbKeyTools.exe"));
        EXPECT_FALSE(machine.IsRunning("VLReg_pvbc.exe"));
        // A silent removal must not show any prompt.
        EXPECT_TRUE(machine.prompts.empty());
    }

    // Set by Installed; it stays empty in tests that never call it.
    std::string programFolder;
};

TEST_F(UninstallTest, ThirtyTwoBitWindowsLosesTheProductButKeepsPluginAndComLibraries) {
    Installed(false);
    // A file of that name on 32-bit Windows belongs to no set of this run.
    machine.AddFile(std::string(kSystem32) + "VudUzudCspTLK_64.dll", "foreign");

    Uninstall();

    ExpectProductEntriesGone();
    for (const PayloadEntry& row : Rows(PayloadSet::SystemLibs32)) {
        EXPECT_EQ(machine.Exists(std::string(kSystem32) + row.fileName), row.keepOnRemoval)
            << row.fileName;
    }
    // The plug-in library stays in system32 with its registration.
    EXPECT_TRUE(machine.Exists(std::string(kSystem32) + "npkeywarden.dll"));
    for (const char* name : kComLibraries32) {
        EXPECT_TRUE(machine.Exists(std::string(kSystem32) + name)) << name;
    }
    EXPECT_TRUE(machine.Exists(std::string(kSystem32) + "VudUzudCspTLK_64.dll"));
    for (const char* provider : kProviders) {
        EXPECT_FALSE(ProviderKeyExists(provider, sim::View::k32)) << provider;
    }
    // On 32-bit Windows, file-system redirection is never switched off.
    EXPECT_EQ(machine.redirectionDisables, 0);
    // The removal counts no failures.
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

TEST_F(UninstallTest, SixtyFourBitWindowsEmptiesBothSystemDirectoriesAndBothViews) {
    Installed(true);

    Uninstall();

    ExpectProductEntriesGone();
    for (const PayloadEntry& row : Rows(PayloadSet::SystemLibs32)) {
        EXPECT_EQ(machine.Exists(std::string(kSysWow64) + row.fileName), row.keepOnRemoval)
            << row.fileName;
    }
    for (const PayloadEntry& row : Rows(PayloadSet::SystemLibs64)) {
        EXPECT_FALSE(machine.Exists(std::string(kSystem32) + row.fileName)) << row.fileName;
    }
    // The configuration file must be absent from both system directories, whichever one it was in.
    EXPECT_FALSE(machine.Exists(std::string(kSystem32) + "VLPKCS11_pvbc.CFG"));
    EXPECT_FALSE(machine.Exists(std::string(kSysWow64) + "VLPKCS11_pvbc.CFG"));
    // On 64-bit Windows the plug-in library is expected to remain in SysWOW64.
    EXPECT_TRUE(machine.Exists(std::string(kSysWow64) + "npkeywarden.dll"));
    for (const char* name : kComLibraries32) {
        EXPECT_TRUE(machine.Exists(std::string(kSysWow64) + name)) << name;
    }
    for (const char* name : kComLibraries64) {
        EXPECT_TRUE(machine.Exists(std::string(kSystem32) + name)) << name;
    }
    for (const char* provider : kProviders) {
        EXPECT_FALSE(ProviderKeyExists(provider, sim::View::k32)) << provider;
        EXPECT_FALSE(ProviderKeyExists(provider, sim::View::k64)) << provider;
    }
    // Redirection must be back on when the removal ends.
    EXPECT_FALSE(machine.RedirectionOff());
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

struct MissingFunctionCase {
    const char* name;
    // The simulated loading of Advapi32 fails.
    bool advapiLoadFails;
    // When this is false, Advapi32 loads but does not export RegDeleteKeyExA.
    bool hasRegDeleteKeyEx;
};

class MissingRegDeleteKeyExTest : public UninstallTest,
                                  public ::testing::WithParamInterface<MissingFunctionCase> {};

// Without that function the 64-bit provider keys cannot be reached, so they stay; the 32-bit view
// is still cleared.
TEST_P(MissingRegDeleteKeyExTest, SixtyFourBitProviderKeysStayAndNothingIsShown) {
    Installed(true);
    machine.advapiLoadFails = GetParam().advapiLoadFails;
    machine.hasRegDeleteKeyEx = GetParam().hasRegDeleteKeyEx;

    Uninstall();

    for (const char* provider : kProviders) {
        EXPECT_FALSE(ProviderKeyExists(provider, sim::View::k32)) << provider;
        EXPECT_TRUE(ProviderKeyExists(provider, sim::View::k64)) << provider;
    }
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    EXPECT_TRUE(machine.prompts.empty());
    // Switched off around the attempt, and back on all the same.
    EXPECT_FALSE(machine.RedirectionOff());
    // Every time redirection is switched off, it is switched back on.
    EXPECT_EQ(machine.redirectionDisables, machine.redirectionReverts);
    // What stays behind is what an administrator hears of (exit code).
    EXPECT_EQ(run_outcome::FailureCount(), 3);
    // No run can mend it on this Windows: the entry and the uninstaller go
    // all the same, rather than list a product no removal can finish.
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(machine.Exists(machine.modulePath));
}

// These cases cover two ways the function can be missing: the library does not load, or the export
// is absent.
INSTANTIATE_TEST_SUITE_P(Missing, MissingRegDeleteKeyExTest,
                         ::testing::Values(MissingFunctionCase{"no Advapi32", true, true},
                                           MissingFunctionCase{"no RegDeleteKeyExA", false,
                                                               false}));

TEST_F(UninstallTest, RunningUninstallerIsMovedAsideAndItsFolderGoesNow) {
    Installed(false);

    Uninstall();

    // Started from the program folder, the removal leaves it first.
    EXPECT_EQ(machine.currentDirectory + "\\", machine.tempPath);
    EXPECT_FALSE(machine.Exists(programFolder));
    std::vector<std::string> movedAside = MovedAside();
    // Exactly one file is moved aside: the running uninstaller.
    ASSERT_EQ(movedAside.size(), 1u);
    // The moved copy keeps the uninstaller's contents.
    const std::string aside = machine.tempPath + movedAside[0];
    EXPECT_EQ(machine.Read(aside), "MZ uninstaller");
    ASSERT_EQ(machine.PendingOperations().size(), 1u);
    EXPECT_EQ(machine.PendingOperations()[0].source, aside);
    // An empty target makes this a delete at restart, not a rename.
    EXPECT_EQ(machine.PendingOperations()[0].target, "");
    // The moved-aside uninstaller alone does not call for a restart.
    EXPECT_FALSE(run_outcome::RestartPending());
}

struct LegacyCase {
    const char* name;
    bool is64Bit;
    bool present;
};

// Each case covers one combination of bitness and whether the legacy libraries are present.
class LegacyLibraryTest : public UninstallTest, public ::testing::WithParamInterface<LegacyCase> {};

TEST_P(LegacyLibraryTest, GoOnlyFromTheThirtyTwoBitSystemDirectoryWhereTheyExist) {
    const LegacyCase& c = GetParam();
    Installed(c.is64Bit);
    // The legacy libraries are expected only in the 32-bit system directory.
    const std::string libs32 = c.is64Bit ? kSysWow64 : kSystem32;
    if (c.present) {
        for (const char* name : kLegacyLibraries)
            machine.AddFile(libs32 + name, "legacy");
        // This adds a native file with the first legacy name to system32.
        if (c.is64Bit) {
            // In the native directory they belong to something else.
            machine.AddFile(std::string(kSystem32) + kLegacyLibraries[0], "native");
        }
    }

    Uninstall();

    // The libraries are gone in every case; in the absent cases there was nothing to delete.
    for (const char* name : kLegacyLibraries) {
        EXPECT_FALSE(machine.Exists(libs32 + name)) << c.name << ": " << name;
    }
    // The native file with the same name in system32 must stay.
    if (c.present && c.is64Bit) {
        EXPECT_TRUE(machine.Exists(std::string(kSystem32) + kLegacyLibraries[0]));
    }
    // Only the running uninstaller was moved aside; nothing missing counts.
    EXPECT_EQ(MovedAside().size(), 1u) << c.name;
    // A legacy library that was never there is not counted as a failure.
    EXPECT_EQ(run_outcome::FailureCount(), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Legacy, LegacyLibraryTest,
                         ::testing::Values(LegacyCase{"32-bit, present", false, true},
                                           LegacyCase{"32-bit, absent", false, false},
                                           LegacyCase{"64-bit, present", true, true},
                                           LegacyCase{"64-bit, absent", true, false}));

// Installed is skipped, so the machine holds no product, yet the removal still runs through its
// steps.
TEST_F(UninstallTest, NothingInstalledLeavesNoTraceAndNoFailure) {
    State().language = FillCatalogue();

    Uninstall();

    // With no uninstaller file present, nothing is moved aside.
    EXPECT_TRUE(MovedAside().empty());
    EXPECT_TRUE(machine.PendingOperations().empty());
    EXPECT_EQ(run_outcome::FailureCount(), 0);
    EXPECT_FALSE(run_outcome::RestartPending());
}

// The staged work folder is made on top of a full installation, then left behind.
TEST_F(UninstallTest, TheWorkFolderOfAnInstallationStoppedAfterStagingGoesWithTheProduct) {
    Installed(false);
    // An installation stopped dead after staging: its folder stays.
    ASSERT_TRUE(StageWorkFolder());
    // WorkFolder ends in a backslash, which is dropped to get the folder path; for example "C:\W\"
    // becomes "C:\W".
    const std::string left = WorkFolder().substr(0, WorkFolder().size() - 1);
    ResetStaging();

    Uninstall();

    EXPECT_FALSE(machine.Exists(left));
    EXPECT_EQ(run_outcome::FailureCount(), 0);
    EXPECT_FALSE(run_outcome::RestartPending());
}

TEST_F(UninstallTest, LoadedSystemLibraryGoesAtTheNextRestart) {
    Installed(false);
    // This system library is in use, so it cannot be deleted at once.
    machine.File(std::string(kSystem32) + "VLCSP_pvbc.dll")->inUse = true;

    Uninstall();

    EXPECT_FALSE(machine.Exists(std::string(kSystem32) + "VLCSP_pvbc.dll"));
    // The two moved-aside files are that library and the uninstaller, and each has its own pending
    // delete.
    EXPECT_EQ(MovedAside().size(), 2u);  // the library and the uninstaller
    EXPECT_EQ(machine.PendingOperations().size(), 2u);
    // A delete put off until restart is not counted as a failure.
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

TEST_F(UninstallTest, ProductKeyThatCannotBeDeletedIsCounted) {
    Installed(false);
    // The added subkey keeps the product key from being deleted.
    machine.CreateKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Added by hand");

    Uninstall();

    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    // Only the product key failed, so the count is 1.
    EXPECT_EQ(run_outcome::FailureCount(), 1);
    // The removal can be run again to finish: its entry names its
    // uninstaller, which is there.
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_TRUE(machine.Exists(machine.modulePath));
}

TEST_F(UninstallTest, OnlyTheCurrentLanguagesShortcutsAreFound) {
    Installed(false);
    // A shortcut with a title the current language does not use.
    const std::string otherTitle = "C:\\Users\\Public\\Desktop\\\xC0\xBD\xB4\xA8.lnk";
    machine.AddFile(otherTitle);

    Uninstall();

    EXPECT_FALSE(machine.Exists(kDesktopShortcut));
    // Only shortcuts with the current language's title are removed.
    EXPECT_TRUE(machine.Exists(otherTitle));
}

}  // namespace

namespace {

// These tests go through RunSilent, which takes a module path and command line and returns the
// process exit code.
class RemovalRunTest : public setup_test::SetupTest {};

TEST_F(RemovalRunTest, ARemovalThatCouldNotFinishKeepsItsUninstallerUntilItIsRunAgain) {
    // A full silent installation comes first, so the removal has something to remove.
    ASSERT_EQ(RunSilent("C:\\Downloads\\setup.exe", L"setup.exe /FullSilent"), 0);
    const std::string uninstaller = "C:\\Program Files\\DUDireza\\Uninstall.exe";
    // A key someone added below the product key keeps it from going.
    machine.CreateKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Added by hand");
    // Only launches after this point belong to the removal.
    const size_t launches = machine.launches.size();

    // 1603 is the Windows Installer code for a fatal installation error; it is returned because
    // the product key stayed.
    EXPECT_EQ(RunSilent(uninstaller, L"Uninstall.exe /FullSilent"), 1603);

    // The entry still names its uninstaller, which is there: no self-removal
    // was started to delete it once the removal ended.
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_TRUE(machine.Exists(uninstaller));
    // None of the removal's launches carries the self-removal marker.
    for (size_t i = launches; i < machine.launches.size(); ++i)
        EXPECT_EQ(machine.launches[i].commandLine.find("_TraceWipe@16"), std::string::npos);

    // The key let go, the removal run again from the entry finishes.
    machine.FindKey(HKEY_LOCAL_MACHINE, kProductKey)->subkeys.clear();
    EXPECT_EQ(RunSilent(uninstaller, L"Uninstall.exe /FullSilent"), 0);
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kProductKey));
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(machine.Exists(uninstaller));
    // A finished removal launches the self-removal last.
    EXPECT_NE(machine.launches.back().commandLine.find("_TraceWipe@16"), std::string::npos);
}

// The MSI package that wraps the setup marks the uninstall entry with its
// product code while it stands for the product in Programs and Features. A
// removal through the setup's own uninstaller then has Windows Installer
// remove the package's registration too, once the entry is gone (so that
// the package's own removal action finds nothing to remove); a mark that is
// no product code is never put on msiexec's command line.
struct WrapperMarkCase {
    const char* name;
    // REG_SZ writes the mark as text; any other type writes the DWORD 1 instead.
    DWORD type;
    // A null mark means no InstalledByMsi value is written at all.
    const char* mark;
    // Whether msiexec should be launched once with this mark.
    bool removesThePackage;
};

class WrapperMarkTest : public setup_test::SetupTest,
                        public ::testing::WithParamInterface<WrapperMarkCase> {};

const char kMsiexec[] = "C:\\Windows\\system32\\msiexec.exe";

// This returns a machine's launches of one file, in the order they happened.
std::vector<sim::Launch> LaunchesOf(const sim::Machine& machine, const std::string& file) {
    std::vector<sim::Launch> found;
    for (const sim::Launch& launch : machine.launches) {
        if (launch.file == file)
            found.push_back(launch);
    }
    return found;
}

TEST_P(WrapperMarkTest, ARemovalThroughTheSetupsOwnUninstallerRemovesThePackageThatMarkedIt) {
    ASSERT_EQ(RunSilent("C:\\Downloads\\setup.exe", L"setup.exe /FullSilent"), 0);
    const std::string uninstaller = "C:\\Program Files\\DUDireza\\Uninstall.exe";
    // With no mark the entry stays the setup's own, and no package is involved.
    if (GetParam().mark == nullptr) {
        // An entry of the setup's own installation: no package stands for it.
    } else if (GetParam().type == REG_SZ) {
        machine.SetString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstalledByMsi", GetParam().mark);
    } else {
        machine.SetDword(HKEY_LOCAL_MACHINE, kUninstallKey, "InstalledByMsi", 1);
    }
    // SystemComponent is set in every case and does not decide whether msiexec runs.
    machine.SetDword(HKEY_LOCAL_MACHINE, kUninstallKey, "SystemComponent", 1);
    // The simulated msiexec stores here whether the entry still existed when it ran; false shows
    // it was started after the entry was gone.
    bool entryAtStart = true;
    machine.AddFile(kMsiexec, "MZ msiexec");
    machine.programs[kMsiexec].durationMs = 4000;
    // The lambda captures a local by reference, which is valid because msiexec runs inside
    // RunSilent below.
    machine.programs[kMsiexec].run = [this, &entryAtStart](const std::string&) {
        entryAtStart = machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey);
    };

    EXPECT_EQ(RunSilent(uninstaller, L"Uninstall.exe /FullSilent"), 0);

    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_FALSE(machine.Exists(uninstaller));
    const std::vector<sim::Launch> msiexec = LaunchesOf(machine, kMsiexec);
    if (!GetParam().removesThePackage) {
        EXPECT_TRUE(msiexec.empty());
        return;
    }
    ASSERT_EQ(msiexec.size(), 1u);
    // The mark goes on the command line exactly as stored, including lowercase, followed by quiet
    // and no-restart switches.
    EXPECT_EQ(msiexec[0].parameters, std::string("/x ") + GetParam().mark + " /qn /norestart");
    EXPECT_EQ(msiexec[0].folder, "C:\\Windows\\system32\\");
    // msiexec does not inherit the uninstaller's handles.
    EXPECT_FALSE(msiexec[0].inheritHandles);
    EXPECT_FALSE(entryAtStart);
}

// Only the two well-formed codes launch msiexec; a code followed by extra text, a code with a
// character outside hex, a DWORD value, and no value never do.
INSTANTIATE_TEST_SUITE_P(
    Marks, WrapperMarkTest,
    ::testing::Values(
        WrapperMarkCase{"ProductCode", REG_SZ, "{0F6B1C7E-5A4D-5B2E-9C1F-3A2B4C5D6E7F}", true},
        WrapperMarkCase{"LowerCase", REG_SZ, "{0f6b1c7e-5a4d-5b2e-9c1f-3a2b4c5d6e7f}", true},
        WrapperMarkCase{"None", REG_SZ, nullptr, false},
        WrapperMarkCase{"MoreThanACode", REG_SZ, "{0F6B1C7E-5A4D-5B2E-9C1F-3A2B4C5D6E7F} /i x",
                        false},
        WrapperMarkCase{"NotACode", REG_SZ, "{0F6B1C7E-5A4D-5B2E-9C1F-3A2B4C5D6E7G}", false},
        WrapperMarkCase{"NotText", REG_DWORD, "", false}),
    [](const ::testing::TestParamInfo<WrapperMarkCase>& info) { return info.param.name; });

// When the removal fails, the entry keeps its mark and msiexec is not started; once the blocking
// subkey goes, a second run launches msiexec exactly once.
TEST_F(RemovalRunTest, ARemovalThatKeepsItsEntryKeepsThePackageThatMarkedIt) {
    ASSERT_EQ(RunSilent("C:\\Downloads\\setup.exe", L"setup.exe /FullSilent"), 0);
    const std::string uninstaller = "C:\\Program Files\\DUDireza\\Uninstall.exe";
    const char code[] = "{0F6B1C7E-5A4D-5B2E-9C1F-3A2B4C5D6E7F}";
    machine.SetString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstalledByMsi", code);
    machine.CreateKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Added by hand");
    machine.AddFile(kMsiexec, "MZ msiexec");
    // The launch is given a 1000 ms duration here.
    machine.programs[kMsiexec].durationMs = 1000;

    EXPECT_EQ(RunSilent(uninstaller, L"Uninstall.exe /FullSilent"), 1603);

    // The product is still there, and so is the package that stands for it.
    EXPECT_TRUE(LaunchesOf(machine, kMsiexec).empty());
    // The InstalledByMsi value must still be on the entry after the failed run.
    ASSERT_NE(machine.FindValue(HKEY_LOCAL_MACHINE, kUninstallKey, "InstalledByMsi"), nullptr);

    machine.FindKey(HKEY_LOCAL_MACHINE, kProductKey)->subkeys.clear();
    EXPECT_EQ(RunSilent(uninstaller, L"Uninstall.exe /FullSilent"), 0);
    // The second run, now successful, starts msiexec exactly once.
    EXPECT_EQ(LaunchesOf(machine, kMsiexec).size(), 1u);
}

}  // namespace
