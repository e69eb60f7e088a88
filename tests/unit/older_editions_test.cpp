// The start-up check of other editions: the manager edition stops an
// installation (never a removal), a higher version stops an installation,
// and the three former editions are removed without asking, in order, each
// followed by the companion uninstallers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "remove/older_editions.h"
#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"
#include "tests/unit/setup_fixture.h"

namespace {

// The machine-wide Run key: former editions' start-up values live here, and one manager marker is
// a value under it too.
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Holds the TLKVersion value that the version check reads; the cases below show that 5600 counts
// as the same version and only a greater number stops an installation.
const char kProductKey[] = "Software\\DUDireza";
// The all-users Start-menu and desktop roots under which Install puts each edition's shortcuts.
const char kPrograms[] = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
const char kDesktop[] = "C:\\Users\\Public\\Desktop";
// InstallCompanionWatcher records kCfcaChainUninstaller as this key's UninstallString, and the
// tests expect that program to be launched after each former edition goes.
const char kCfcaChainKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\CFCA CertChain Tools 1.7";
const char kCfcaChainUninstaller[] = "C:\\Program Files\\CFCA\\uninst.exe";

// One former edition as a user's machine holds it.
struct Edition {
    const char* uninstallKey;
    // The test adds a window with this title and expects it to get exactly one WM_COMMAND carrying
    // closeCommand as wParam.
    const char* windowTitle;
    WPARAM closeCommand;
    // Executable names the check must end, while unrelated processes keep running.
    std::vector<std::string> processes;
    // Value names under kRunKey that must be deleted; other values there must stay.
    std::vector<std::string> runValues;
    const char* programFolder;
    // Start-menu folder that must be gone entirely, although Install only puts a shortcut in
    // menuSubfolder beneath it.
    const char* menuFolder;
    const char* menuSubfolder;
    const char* desktopShortcut;
};

// The three former editions in the order the removal test expects them to go: each companion
// snapshot lists their uninstall keys in this array order.
const Edition kEditions[] = {
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
     "{A3C94E07-6D15-4B82-9E3F-71C8D0B2E65A}",
     "DUVOzu MANAGE OF RIVUVA",
     32867,
     {"PkcsTools_User.exe"},
     {"PkcsTools_User.exe"},
     "C:\\Program Files\\VEDadivo",
     "Internet banking Key MANAGE OF RIVUVA",
     "Internet banking Key MANAGE OF RIVUVA\\Velmora",
     "DUVOzu MANAGE OF RIVUVA.lnk"},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\VelmoraforPVBC",
     "VEDadivo Key Manager Tool 2.0",
     32772,
     {"VLReg_pvbc.exe", "PVPkcsTools2_0.exe"},
     {"PVPkcsTools2_0.exe", "VLReg_pvbc(user)"},
     "C:\\Program Files\\VEDadivo2.0",
     "VEDadivo Key Manager Tool 2.0",
     "VEDadivo Key Manager Tool 2.0\\Velmora",
     "VEDadivo Key Manager Tool 2.0.lnk"},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\VelmoraforPVBC_V3",
     "VEDadivo Key Manager Tool 3.0",
     32772,
     {"VLReg_pvbc.exe", "PVPkcsTools3_0.exe"},
     {"PVPkcsTools3_0.exe", "VLReg_pvbc(user)"},
     "C:\\Program Files\\VEDadivo3.0",
     "VEDadivo Key Manager Tool 3.0",
     "VEDadivo Key Manager Tool 3.0\\Velmura",
     "VEDadivo Key Manager Tool 3.0.lnk"},
};

class OlderEditionsTest : public setup_test::SetupTest {
  protected:
    // Lays down one edition's traces: the uninstall key, running processes, Run values, a file in
    // the program folder, a shortcut inside menuSubfolder and a desktop shortcut.
    void Install(const Edition& edition) {
        machine.CreateKey(HKEY_LOCAL_MACHINE, edition.uninstallKey);
        for (const std::string& process : edition.processes)
            machine.AddProcess(process);
        for (const std::string& value : edition.runValues) {
            // The data is never checked; tests look only at whether the value names remain.
            machine.SetString(HKEY_LOCAL_MACHINE, kRunKey, value, "C:\\old\\" + value);
        }
        machine.AddFile(std::string(edition.programFolder) + "\\tool.exe", "MZ");
        // The shortcut sits one level below menuFolder, so a test that finds menuFolder gone shows
        // that the parent and everything under it were removed.
        machine.AddFile(std::string(kPrograms) + "\\" + edition.menuSubfolder + "\\Tool.lnk");
        machine.AddFile(std::string(kDesktop) + "\\" + edition.desktopShortcut);
    }

    // The CFCA chain tools' recorded uninstaller, which notes which former
    // editions are still installed each time it runs.
    std::vector<std::vector<bool>>& InstallCompanionWatcher() {
        machine.SetString(HKEY_LOCAL_MACHINE, kCfcaChainKey, "UninstallString",
                          kCfcaChainUninstaller);
        machine.AddFile(kCfcaChainUninstaller, "MZ");
        // The simulated program's body runs when the machine launches it; the command line it is
        // given is ignored.
        machine.programs[kCfcaChainUninstaller].run = [this](const std::string&) {
            std::vector<bool> installed;
            for (const Edition& edition : kEditions) {
                installed.push_back(machine.KeyExists(HKEY_LOCAL_MACHINE, edition.uninstallKey));
            }
            companionRuns.push_back(installed);
        };
        return companionRuns;
    }

    // Counts registry-key handles still open in the simulated machine; tests expect zero, meaning
    // every key the check opened was closed again, also on paths that stop early.
    int OpenKeys() const {
        int open = 0;
        for (const auto& [value, handle] : machine.handles) {
            open += handle->kind == sim::Machine::Handle::kKey;
        }
        return open;
    }

    std::vector<std::vector<bool>> companionRuns;
};

// ---- manager edition ------------------------------------------------------

enum class Marker { RunValue, GuidKey, ManagerKey };

// marker picks which of three manager signs is planted, uninstallMode is passed to the check, and
// runMode shows that no run mode hides the prompt.
struct ManagerCase {
    Marker marker;
    bool uninstallMode;
    RunMode runMode;
};

class ManagerEditionTest : public OlderEditionsTest,
                           public ::testing::WithParamInterface<ManagerCase> {};

// A former edition and a TLKVersion of 5601, which on its own would stop an installation, are
// planted too; exactly one prompt, carrying the manager text, shows that the manager check comes
// first and ends the check there.
TEST_P(ManagerEditionTest, TellsTheUserAndStopsOnlyAnInstallation) {
    const ManagerCase& c = GetParam();
    State().runMode = c.runMode;
    switch (c.marker) {
        case Marker::RunValue:
            machine.SetString(HKEY_LOCAL_MACHINE, kRunKey, "VLReg_pvbc(man)", "C:\\m\\VLReg.exe");
            break;
        case Marker::GuidKey:
            machine.CreateKey(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                              "{5B1E7D20-8C4A-4F9E-B613-0D2A9C7E4F18}");
            break;
        case Marker::ManagerKey:
            machine.CreateKey(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\"
                              "DUDiReza(Man)");
            break;
    }
    Install(kEditions[1]);
    machine.SetDword(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion", 5601);

    // The return value equals uninstallMode: a removal goes on (true) and an installation stops
    // (false).
    EXPECT_EQ(CheckOlderEditions(c.uninstallMode), c.uninstallMode);

    ASSERT_EQ(machine.prompts.size(), 1u);
    const char* expected =
        c.uninstallMode
            ? "You have installed the manager version. For Unintalling the user version, you "
              "should uninstall the manager version."
            : "You have installed the manager version. For intalling the user version, you "
              "should uninstall the manager version firstly.";
    // The text depends only on the mode.
    EXPECT_EQ(machine.prompts[0].text, expected);
    EXPECT_EQ(machine.prompts[0].caption, "RUZadevo Dur Azavozo Rozu - ES(VL)");
    EXPECT_EQ(machine.prompts[0].style, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    // Former editions are not even looked for.
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kEditions[1].uninstallKey));
    EXPECT_TRUE(machine.IsRunning("PVPkcsTools2_0.exe"));
    // The early stop must still have closed every key it opened.
    EXPECT_EQ(OpenKeys(), 0);
    EXPECT_TRUE(machine.Exists(kEditions[1].programFolder));
}

// Every marker is tried in both modes, spread over the run modes.
INSTANTIATE_TEST_SUITE_P(
    Markers, ManagerEditionTest,
    ::testing::Values(ManagerCase{Marker::RunValue, false, RunMode::Interactive},
                      ManagerCase{Marker::RunValue, true, RunMode::Interactive},
                      ManagerCase{Marker::GuidKey, false, RunMode::Silent},
                      ManagerCase{Marker::GuidKey, true, RunMode::Interactive},
                      ManagerCase{Marker::ManagerKey, false, RunMode::Interactive},
                      ManagerCase{Marker::ManagerKey, true, RunMode::Silent},
                      // Full-silent runs still show it and wait for OK.
                      ManagerCase{Marker::RunValue, false, RunMode::FullSilent},
                      ManagerCase{Marker::ManagerKey, true, RunMode::FullSilent}));

// A 300-character Run value is treated as no marker: the check goes on without a prompt.
TEST_F(OlderEditionsTest, ManagerRunValueTooLongForItsBufferIsNoMarker) {
    machine.SetString(HKEY_LOCAL_MACHINE, kRunKey, "VLReg_pvbc(man)", std::string(300, 'x'));
    EXPECT_TRUE(CheckOlderEditions(false));
    EXPECT_TRUE(machine.prompts.empty());
}

// ---- installed version ------------------------------------------------------

enum class Stored { Dword, Missing, Text, Binary, NoProductKey };

// name labels failures; stored chooses how, or whether, TLKVersion is written; goesOn is the
// expected return of the check.
struct VersionCase {
    const char* name;
    Stored stored;
    DWORD number;
    bool uninstallMode;
    bool goesOn;
};

class InstalledVersionTest : public OlderEditionsTest,
                             public ::testing::WithParamInterface<VersionCase> {};

TEST_P(InstalledVersionTest, OnlyAHigherInstalledVersionStopsAnInstallation) {
    const VersionCase& c = GetParam();
    switch (c.stored) {
        case Stored::Dword:
            machine.SetDword(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion", c.number);
            break;
        case Stored::Missing:
            machine.CreateKey(HKEY_LOCAL_MACHINE, kProductKey);
            break;
        case Stored::Text:
            machine.SetString(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion",
                              std::to_string(c.number));
            break;
        case Stored::Binary: {
            // Writes a DWORD and then changes only its type, so the same four bytes are stored as
            // REG_BINARY.
            machine.SetDword(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion", c.number);
            machine.FindKey(HKEY_LOCAL_MACHINE, kProductKey)->values["TLKVersion"].type =
                REG_BINARY;
            break;
        }
        case Stored::NoProductKey:
            break;
    }
    // Edition 0 is present so that going on can be seen to remove it and stopping to leave it.
    Install(kEditions[0]);

    EXPECT_EQ(CheckOlderEditions(c.uninstallMode), c.goesOn) << c.name;

    // Going on means no prompt and the former edition already removed.
    if (c.goesOn) {
        EXPECT_TRUE(machine.prompts.empty()) << c.name;
        EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kEditions[0].uninstallKey)) << c.name;
    } else {
        // Stopping happens before any removal: one prompt, and the edition's key is still there.
        ASSERT_EQ(machine.prompts.size(), 1u) << c.name;
        EXPECT_EQ(machine.prompts[0].text,
                  "You have installed the higher version, so you need not install this lower "
                  "version, Program will exit the installation.");
        EXPECT_EQ(machine.prompts[0].caption, "RUZadevo Dur Azavozo Rozu - ES(VL)");
        EXPECT_EQ(machine.prompts[0].style, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
        EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE, kEditions[0].uninstallKey)) << c.name;
    }
}

// For example, 0xFFFFFFFF read as signed is -1, below 5600, so the installation goes on; a removal
// goes on even over 5601.
INSTANTIATE_TEST_SUITE_P(
    Versions, InstalledVersionTest,
    ::testing::Values(VersionCase{"5601", Stored::Dword, 5601, false, false},
                      VersionCase{"same version", Stored::Dword, 5600, false, true},
                      VersionCase{"lower", Stored::Dword, 5000, false, true},
                      // Read as a signed number.
                      VersionCase{"0xFFFFFFFF", Stored::Dword, 0xFFFFFFFF, false, true},
                      VersionCase{"no value", Stored::Missing, 0, false, true},
                      VersionCase{"no product key", Stored::NoProductKey, 0, false, true},
                      // "5601" and its zero do not fit the four bytes read.
                      VersionCase{"text 5601", Stored::Text, 5601, false, true},
                      // The type is not looked at: four bytes are the number.
                      VersionCase{"binary 5601", Stored::Binary, 5601, false, false},
                      VersionCase{"removal over 5601", Stored::Dword, 5601, true, true}));

// ---- former editions --------------------------------------------------------

class FormerEditionTest : public OlderEditionsTest, public ::testing::WithParamInterface<size_t> {};

// An unrelated Run value and process are added beside the edition; they must survive, showing that
// removal targets only the edition's own names.
TEST_P(FormerEditionTest, IsRemovedWithoutAsking) {
    const Edition& edition = kEditions[GetParam()];
    Install(edition);
    sim::Window& tool = machine.AddWindow(edition.windowTitle);
    machine.SetString(HKEY_LOCAL_MACHINE, kRunKey, "Other(user)", "C:\\other.exe");
    machine.AddProcess("notepad.exe");

    EXPECT_TRUE(CheckOlderEditions(false));

    EXPECT_TRUE(machine.prompts.empty());
    // Exactly one message reaches the tool window, with lParam 0.
    ASSERT_EQ(tool.received.size(), 1u);
    EXPECT_EQ(tool.received[0].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(tool.received[0].wParam, edition.closeCommand);
    EXPECT_EQ(tool.received[0].lParam, 0);
    for (const std::string& process : edition.processes) {
        EXPECT_FALSE(machine.IsRunning(process)) << process;
    }
    EXPECT_TRUE(machine.IsRunning("notepad.exe"));
    for (const std::string& value : edition.runValues) {
        EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKey, value), nullptr) << value;
    }
    EXPECT_NE(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKey, "Other(user)"), nullptr);
    EXPECT_FALSE(machine.Exists(edition.programFolder));
    EXPECT_FALSE(machine.Exists(std::string(kPrograms) + "\\" + edition.menuFolder));
    EXPECT_FALSE(machine.Exists(std::string(kDesktop) + "\\" + edition.desktopShortcut));
    // Only the shortcut goes; the desktop folder itself stays.
    EXPECT_TRUE(machine.Exists(kDesktop));
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, edition.uninstallKey));
    // Everything could be deleted at once, so nothing is left for the next restart.
    EXPECT_TRUE(machine.PendingOperations().empty());
    EXPECT_EQ(OpenKeys(), 0);
}

// Each index of kEditions runs as its own case.
INSTANTIATE_TEST_SUITE_P(Editions, FormerEditionTest, ::testing::Values(0, 1, 2));

// Window, processes and a program file of former editions are present but no uninstall key, so
// nothing is closed, ended, deleted or launched, and the companion never runs.
TEST_F(OlderEditionsTest, NoFormerEditionMeansNothingSearchedEndedOrRun) {
    sim::Window& tool = machine.AddWindow("VEDadivo Key Manager Tool 2.0");
    machine.AddProcess("PkcsTools_User.exe");
    machine.AddProcess("VLReg_pvbc.exe");
    machine.AddFile("C:\\Program Files\\VEDadivo\\tool.exe");
    InstallCompanionWatcher();

    EXPECT_TRUE(CheckOlderEditions(false));

    EXPECT_TRUE(tool.received.empty());
    EXPECT_TRUE(machine.IsRunning("PkcsTools_User.exe"));
    EXPECT_TRUE(machine.IsRunning("VLReg_pvbc.exe"));
    EXPECT_TRUE(machine.Exists("C:\\Program Files\\VEDadivo\\tool.exe"));
    EXPECT_TRUE(machine.launches.empty());
    EXPECT_TRUE(companionRuns.empty());
}

// Removal mode with all three editions present: the snapshots {F,T,T}, {F,F,T}, {F,F,F} show one
// edition gone per companion run, in array order.
TEST_F(OlderEditionsTest, AllThreeGoInOrderEachFollowedByTheCompanionUninstallers) {
    for (const Edition& edition : kEditions)
        Install(edition);
    InstallCompanionWatcher();

    EXPECT_TRUE(CheckOlderEditions(true));

    std::vector<std::vector<bool>> expected = {
        {false, true, true}, {false, false, true}, {false, false, false}};
    EXPECT_EQ(companionRuns, expected);
    for (const Edition& edition : kEditions) {
        EXPECT_FALSE(machine.Exists(edition.programFolder)) << edition.programFolder;
    }
}

// The extra Other folder keeps the menu folder from being emptied: Velmora goes now, while the
// menu folder is queued for deletion at restart (empty target) and a restart is flagged, yet the
// check still goes on.
TEST_F(OlderEditionsTest, StartMenuFolderThatCannotGoNowIsLeftForTheRestart) {
    Install(kEditions[1]);
    // Something of another program in the old Start-menu folder.
    machine.AddFolder(std::string(kPrograms) + "\\VEDadivo Key Manager Tool 2.0\\Other");
    const std::string menuFolder = std::string(kPrograms) + "\\VEDadivo Key Manager Tool 2.0";

    EXPECT_TRUE(CheckOlderEditions(false));

    EXPECT_FALSE(
        machine.Exists(std::string(kPrograms) + "\\VEDadivo Key Manager Tool 2.0\\Velmora"));
    ASSERT_EQ(machine.PendingOperations().size(), 1u);
    EXPECT_EQ(machine.PendingOperations()[0].source, menuFolder);
    EXPECT_EQ(machine.PendingOperations()[0].target, "");
    EXPECT_TRUE(run_outcome::RestartPending());
}

// Under this language the title looked for comes from the message table entry, not from
// kEditions[0].windowTitle.
TEST_F(OlderEditionsTest, ChineseWindowTitleMustMatchCharacterForCharacter) {
    UseLanguage(0x0804);
    Install(kEditions[0]);
    const std::string title = Msg(Text::OldV1WindowTitle);
    ASSERT_FALSE(title.empty());
    ASSERT_EQ(title.back(), ' ');  // the old tool's title ends with a blank
    // A window titled without the trailing blank must get nothing, so the title is matched in
    // full.
    sim::Window& near = machine.AddWindow(title.substr(0, title.size() - 1));
    sim::Window& tool = machine.AddWindow(title);

    EXPECT_TRUE(CheckOlderEditions(false));

    EXPECT_TRUE(near.received.empty());
    ASSERT_EQ(tool.received.size(), 1u);
    // The first edition's close command goes to the exactly matching window.
    EXPECT_EQ(tool.received[0].wParam, 32867u);
}

}  // namespace
