// The companion kits: their setups from the work folder, the GDCA kit both
// ways, and the uninstallers the CFCA kits and CryptoKit recorded, each
// started silently and waited for before the next.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/program_start.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "app/startup.h"
#include "install/staging.h"
#include "remove/companion_kits.h"
#include "tests/machine/machine.h"
#include "tests/machine/machine_internal.h"
#include "tests/unit/setup_fixture.h"

namespace {

// Tests how the companion kits' setups and uninstallers are started on a simulated machine that
// records every launch, its start time and the handles left open. Setups run from the staged work
// folder, so StageWorkFolder must come first. Each recorded uninstaller is found through an
// UninstallString value under one of several uninstall keys, in two sets chosen by the bool
// argument of RunCompanionUninstallers. ExpectLaunch fixes the form of each start. The simulated
// clock advances by each program's durationMs, which shows that every program is waited for before
// the next one starts. UnquoteExistingPath, which strips quotes from a stored command, is tested
// on its own at the end.
const char kUninstallList[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\";
// "CFCA" and the GBK bytes of the toolkit's Chinese name.
const char kCfcaToolkit[] = "CFCA\xD6\xA4\xCA\xE9\xD3\xA6\xD3\xC3\xB9\xA4\xBE\xDF\xB0\xFC";
// The kits' setups decide how they show.
const int kDecides = program_start::kProgramDecides;

class CompanionKitsTest : public setup_test::SetupTest {
  protected:
    // Handles are looked up in machine.handles by kind. The tests expect zero after each run, so
    // every process and registry key handle a run opens must also be closed.
    int OpenHandles(sim::Machine::Handle::Kind kind) const {
        int open = 0;
        for (const auto& [value, handle] : machine.handles)
            open += handle->kind == kind;
        return open;
    }
    int OpenProcessHandles() const { return OpenHandles(sim::Machine::Handle::kProcess); }

    // A recorded uninstaller that runs for a while.
    void Record(const std::string& key, const std::string& command, const std::string& file) {
        // The file gets "MZ" content so that it exists as a program. Its 1000 ms duration makes
        // the wait show on the clock.
        machine.SetString(HKEY_LOCAL_MACHINE, key, "UninstallString", command);
        machine.AddFile(file, "MZ");
        machine.programs[file].durationMs = 1000;
    }
};

// Started by its full path, with the parameters after a blank, in the
// system directory, passing none of the setup's handles.
void ExpectLaunch(const sim::Launch& launch, const std::string& file, const std::string& parameters,
                  int show) {
    EXPECT_EQ(launch.api, "CreateProcessA");
    EXPECT_EQ(launch.file, file);
    // The parameters carry their own leading blank where the caller gives one. For example, " /S"
    // yields "\"file\"  /S", with two blanks after the closing quote.
    EXPECT_EQ(launch.commandLine, "\"" + file + "\" " + parameters);
    EXPECT_EQ(launch.parameters, parameters);
    // When the program decides how it shows, STARTF_USESHOWWINDOW must be clear. Otherwise the
    // flags must be exactly that flag, with the given show value.
    if (show == kDecides) {
        EXPECT_EQ(launch.flags & STARTF_USESHOWWINDOW, 0u);
    } else {
        EXPECT_EQ(launch.flags, static_cast<DWORD>(STARTF_USESHOWWINDOW));
        EXPECT_EQ(launch.show, show);
    }
    EXPECT_EQ(launch.folder, "C:\\Windows\\system32");
    EXPECT_FALSE(launch.inheritHandles);
    EXPECT_TRUE(launch.user.empty());
}

// ---- setups ---------------------------------------------------------------------

struct ModeCase {
    // The expected parameters of the second setup and of its recorded uninstaller under each run
    // mode.
    RunMode mode;
    const char* cryptoKitSetup;
    const char* cryptoKitUninstaller;
};

class KitRunModeTest : public CompanionKitsTest, public ::testing::WithParamInterface<ModeCase> {};

// The run mode is set in State() before anything starts. Without the staged work folder no setup
// starts at all, as the test further down shows.
TEST_P(KitRunModeTest, SetupsRunOneAfterTheOtherFromTheWorkFolder) {
    State().runMode = GetParam().mode;
    StageWorkFolder();
    const std::string work = WorkFolder();
    machine.AddFile(work + "CFCASetup_LC_x64.exe", "MZ");
    machine.AddFile(work + "CryptoKit.TLK.exe", "MZ");
    machine.programs[work + "CFCASetup_LC_x64.exe"].durationMs = 3000;
    machine.programs[work + "CryptoKit.TLK.exe"].durationMs = 2000;
    // The start time is taken so the total wait can be checked after both setups have run.
    const DWORD start = machine.nowMs;

    RunCompanionSetups();

    ASSERT_EQ(machine.launches.size(), 2u);
    // The first setup gets " /S" in every mode. Only the second setup's parameters depend on the
    // mode.
    ExpectLaunch(machine.launches[0], work + "CFCASetup_LC_x64.exe", " /S", kDecides);
    ExpectLaunch(machine.launches[1], work + "CryptoKit.TLK.exe", GetParam().cryptoKitSetup,
                 kDecides);
    // Each is waited for before the next starts.
    EXPECT_EQ(machine.launches[1].atMs, machine.launches[0].atMs + 3000);
    // 5000 is 3000 + 2000, so both durations passed in full and the two runs did not overlap.
    EXPECT_EQ(machine.nowMs, start + 5000);
    EXPECT_FALSE(machine.IsRunning("CryptoKit.TLK.exe"));
    EXPECT_EQ(OpenProcessHandles(), 0);
}

// Interactive and Silent both give "/S". Only FullSilent switches to "/SD", and the uninstaller is
// always started with SW_SHOW.
TEST_P(KitRunModeTest, CryptoKitUninstallerSwitchFollowsTheRunMode) {
    State().runMode = GetParam().mode;
    const std::string file = "C:\\Program Files\\CryptoKit.TLK\\uninst.exe";
    // This key spells "Uninstall", not the "UnInstall" of kUninstallList, and is written exactly
    // as the code looks it up.
    Record("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CryptoKit.TLK", file, file);

    RunCompanionUninstallers(false);

    ASSERT_EQ(machine.launches.size(), 1u);
    ExpectLaunch(machine.launches[0], file, GetParam().cryptoKitUninstaller, SW_SHOW);
}

INSTANTIATE_TEST_SUITE_P(Modes, KitRunModeTest,
                         ::testing::Values(ModeCase{RunMode::Interactive, "/S", "/S"},
                                           ModeCase{RunMode::Silent, "/S", "/S"},
                                           ModeCase{RunMode::FullSilent, " /SD", "/SD"}));

// With no staged work folder, neither RunCompanionSetups nor the setup branch of RunGdcaKit starts
// anything.
TEST_F(CompanionKitsTest, WithoutAWorkFolderNoSetupIsStarted) {
    RunCompanionSetups();
    RunGdcaKit(true);
    EXPECT_TRUE(machine.launches.empty());
}

// ---- GDCA -----------------------------------------------------------------------

TEST_F(CompanionKitsTest, GdcaSetupRunsFromTheWorkFolderAndItsUninstallerFromProgramFiles) {
    // On the 64-bit machine the uninstaller is expected under "Program Files (x86)".
    machine.Make64Bit();
    StageWorkFolder();
    const std::string setup = WorkFolder() + "GDCADUDireza_Setup.exe";
    const std::string uninstaller = "C:\\Program Files (x86)\\GDCADUDireza\\unins000.exe";
    machine.AddFile(setup, "MZ");
    machine.AddFile(uninstaller, "MZ");
    machine.programs[setup].durationMs = 4000;
    machine.programs[uninstaller].durationMs = 1500;

    // true runs the setup and false the uninstaller. The clock ends at 4000 + 1500 = 5500.
    RunGdcaKit(true);
    RunGdcaKit(false);

    ASSERT_EQ(machine.launches.size(), 2u);
    ExpectLaunch(machine.launches[0], setup, " /verysilent /norestart", kDecides);
    ExpectLaunch(machine.launches[1], uninstaller, " /verysilent /norestart", kDecides);
    EXPECT_EQ(machine.nowMs, 5500u);
    EXPECT_EQ(OpenProcessHandles(), 0);
}

// No process is created and the clock stays at 0, so the run went on without waiting.
TEST_F(CompanionKitsTest, MissingGdcaUninstallerStartsNothingAndReturnsAtOnce) {
    RunGdcaKit(false);
    for (const sim::Process& process : machine.processes) {
        EXPECT_NE(process.exeFile, "unins000.exe");
    }
    EXPECT_EQ(machine.nowMs, 0u);
    EXPECT_EQ(OpenProcessHandles(), 0);
}

// ---- recorded uninstallers ------------------------------------------------------

struct EntryCase {
    // Tells which argument of RunCompanionUninstallers the entry belongs to. The test first calls
    // with the other value, and that call must start nothing.
    bool beforeEveryInstall;
    std::string key;
    const char* parameters;
};

class UninstallEntryTest : public CompanionKitsTest,
                           public ::testing::WithParamInterface<EntryCase> {};

TEST_P(UninstallEntryTest, RunsTheRecordedUninstallerOfItsSetOnly) {
    const EntryCase& c = GetParam();
    const std::string file = "C:\\Program Files\\Kit\\unins000.exe";
    Record(c.key, file, file);

    RunCompanionUninstallers(!c.beforeEveryInstall);
    EXPECT_TRUE(machine.launches.empty());

    RunCompanionUninstallers(c.beforeEveryInstall);
    ASSERT_EQ(machine.launches.size(), 1u);
    ExpectLaunch(machine.launches[0], file, c.parameters, SW_SHOW);
    // 1000 is the duration set by Record. The key handles must also be closed after the registry
    // read.
    EXPECT_EQ(machine.nowMs, 1000u);
    EXPECT_EQ(OpenProcessHandles(), 0);
    EXPECT_EQ(OpenHandles(sim::Machine::Handle::kKey), 0);
}

// The first two entries run when the argument is true, the other three when it is false. The
// "_is1" suffix separates two entries with the same base name. The last entry's "/S" has no
// leading blank, unlike the rest.
INSTANTIATE_TEST_SUITE_P(
    Entries, UninstallEntryTest,
    ::testing::Values(
        EntryCase{true, std::string(kUninstallList) + kCfcaToolkit + "_is1",
                  " /VERYSILENT /SUPPRESSMSGBOXES /NORESTART"},
        EntryCase{true, std::string(kUninstallList) + "CFCA CertChain Tools 1.7",
                  " /S /SUPPRESSMSGBOXES /NORESTART"},
        EntryCase{false, std::string(kUninstallList) + kCfcaToolkit,
                  " /S /SUPPRESSMSGBOXES /NORESTART"},
        EntryCase{false, std::string(kUninstallList) + "npCryptoKit.TLK.x8630020003",
                  " /S /SUPPRESSMSGBOXES /NORESTART"},
        EntryCase{false, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CryptoKit.TLK",
                  "/S"}));

// Both entries of the true set run in table order. The second starts at 1000, after the first has
// finished.
TEST_F(CompanionKitsTest, EveryEntryOfASetRunsInTableOrder) {
    const std::string toolkit = "C:\\CFCA\\toolkit_uninst.exe";
    const std::string chain = "C:\\CFCA\\chain_uninst.exe";
    Record(std::string(kUninstallList) + kCfcaToolkit + "_is1", toolkit, toolkit);
    Record(std::string(kUninstallList) + "CFCA CertChain Tools 1.7", chain, chain);

    RunCompanionUninstallers(true);

    ASSERT_EQ(machine.launches.size(), 2u);
    EXPECT_EQ(machine.launches[0].file, toolkit);
    EXPECT_EQ(machine.launches[1].file, chain);
    EXPECT_EQ(machine.launches[1].atMs, 1000u);
}

TEST_F(CompanionKitsTest, NoEntryPresentStartsNothing) {
    RunCompanionUninstallers(true);
    RunCompanionUninstallers(false);
    EXPECT_TRUE(machine.launches.empty());
}

// The value is stored as raw bytes, so a case can leave out the terminating zero or fill the whole
// buffer.
struct CommandCase {
    const char* name;
    std::string stored;  // the value's bytes, as written by the kit
    const char* runs;    // the program started, or null
};

class UninstallCommandTest : public CompanionKitsTest,
                             public ::testing::WithParamInterface<CommandCase> {};

// The value is written straight into the key instead of through SetString, so the stored bytes are
// exactly those of the case.
TEST_P(UninstallCommandTest, OnlyACommandThatNamesAnExistingProgramRuns) {
    const char* file = "C:\\Program Files\\CFCA Chain\\uninst.exe";
    const std::string key = std::string(kUninstallList) + "CFCA CertChain Tools 1.7";
    machine.AddFile(file, "MZ");
    machine.AddFile("C:\\Program Files\\CFCA Chain\\readme.txt", "text");
    // UNINST2.EXE exists to show that an upper-case extension is accepted. readme.txt is a
    // document that must not be started.
    machine.AddFile("C:\\Program Files\\CFCA Chain\\UNINST2.EXE", "MZ");
    machine.CreateKey(HKEY_LOCAL_MACHINE, key);
    sim::RegValue& value = machine.FindKey(HKEY_LOCAL_MACHINE, key)->values["UninstallString"];
    value.type = REG_SZ;
    value.data.assign(GetParam().stored.begin(), GetParam().stored.end());

    RunCompanionUninstallers(true);

    if (GetParam().runs) {
        ASSERT_EQ(machine.launches.size(), 1u) << GetParam().name;
        // sim::Fold is applied to both sides, so letter case does not matter in the path
        // comparison.
        EXPECT_EQ(sim::Fold(machine.launches[0].file), sim::Fold(GetParam().runs))
            << GetParam().name;
    } else {
        EXPECT_TRUE(machine.launches.empty()) << GetParam().name;
        // Nothing was waited for: the run goes on at once.
        EXPECT_EQ(machine.nowMs, 0u) << GetParam().name;
    }
}

// Appends the terminating zero a kit would write.
std::string WithZero(const std::string& text) {
    return text + '\0';
}
// The text with blanks up to exactly MAX_PATH bytes, no zero.
std::string Padded(const std::string& text) {
    // text.size() must not exceed MAX_PATH. The chain path has 38 bytes, so it gets 222 blanks to
    // reach 260.
    return text + std::string(MAX_PATH - text.size(), ' ');
}

const char kChainUninstaller[] = "C:\\Program Files\\CFCA Chain\\uninst.exe";

// Only a plain path, or one wrapped in quotes, that names an existing program file is started. A
// command with its own switches, an empty or lone-quote value, a missing file, a folder, a
// document, or a value that fills or overruns the buffer starts nothing.
INSTANTIATE_TEST_SUITE_P(
    Commands, UninstallCommandTest,
    ::testing::Values(
        CommandCase{"plain path", WithZero(kChainUninstaller), kChainUninstaller},
        CommandCase{"quoted path", WithZero("\"" + std::string(kChainUninstaller) + "\""),
                    kChainUninstaller},
        CommandCase{"stored without its zero", kChainUninstaller, kChainUninstaller},
        CommandCase{"upper-case extension", WithZero("C:\\Program Files\\CFCA Chain\\UNINST2.EXE"),
                    "C:\\Program Files\\CFCA Chain\\UNINST2.EXE"},
        CommandCase{"quoted with own switches",
                    WithZero("\"" + std::string(kChainUninstaller) + "\" /x"), nullptr},
        CommandCase{"unquoted with own switches", WithZero(std::string(kChainUninstaller) + " /x"),
                    nullptr},
        CommandCase{"lone quote", WithZero("\""), nullptr},
        CommandCase{"empty", WithZero(""), nullptr},
        CommandCase{"missing file", WithZero("C:\\Program Files\\CFCA Chain\\gone.exe"), nullptr},
        // The shell would open a folder window, or the document's program,
        // and the run would wait for that window to be closed.
        CommandCase{"folder", WithZero("C:\\Program Files\\CFCA Chain"), nullptr},
        CommandCase{"quoted folder", WithZero("\"C:\\Program Files\\CFCA Chain\""), nullptr},
        CommandCase{"document", WithZero("C:\\Program Files\\CFCA Chain\\readme.txt"), nullptr},
        // A text that fills the whole buffer leaves no room for a path's zero.
        CommandCase{"fills the buffer", Padded(kChainUninstaller), nullptr},
        CommandCase{"longer than the buffer",
                    WithZero(std::string(kChainUninstaller) + std::string(300, ' ')), nullptr}));

// An existing folder with the uninstaller's name is not a program, so nothing starts and nothing
// is waited for.
TEST_F(CompanionKitsTest, GdcaUninstallerThatIsAFolderIsNotStarted) {
    machine.Make64Bit();
    machine.AddFolder("C:\\Program Files (x86)\\GDCADUDireza\\unins000.exe");

    RunGdcaKit(false);

    EXPECT_TRUE(machine.launches.empty());
    EXPECT_EQ(machine.nowMs, 0u);
}

// ---- the unquoting rule ---------------------------------------------------------

struct UnquoteCase {
    const char* given;
    const char* result;
    bool exists;
};

class UnquoteTest : public CompanionKitsTest, public ::testing::WithParamInterface<UnquoteCase> {};

// The buffer is zeroed before the copy, so the given text is always terminated. The call edits the
// buffer in place and reports whether the result exists.
TEST_P(UnquoteTest, DropsFirstAndLastCharacterOfAQuotedText) {
    machine.AddFile("C:\\Kit Folder\\u.exe", "MZ");
    char path[MAX_PATH];
    std::memset(path, 0, sizeof path);
    std::strcpy(path, GetParam().given);
    EXPECT_EQ(UnquoteExistingPath(path), GetParam().exists) << GetParam().given;
    EXPECT_STREQ(path, GetParam().result);
}

// A leading quote drops the first and the last character whether or not the last one is a quote.
// For example, "\"...u.exe\" /S" loses its final S and does not exist. An existing folder also
// counts as existing here.
INSTANTIATE_TEST_SUITE_P(
    Texts, UnquoteTest,
    ::testing::Values(UnquoteCase{"\"C:\\Kit Folder\\u.exe\"", "C:\\Kit Folder\\u.exe", true},
                      UnquoteCase{"C:\\Kit Folder\\u.exe", "C:\\Kit Folder\\u.exe", true},
                      UnquoteCase{"\"C:\\Kit Folder\"", "C:\\Kit Folder", true},
                      UnquoteCase{"\"C:\\Kit Folder\\u.exe\" /S", "C:\\Kit Folder\\u.exe\" /",
                                  false},
                      UnquoteCase{"\"C:\\Kit Folder\\u.exe", "C:\\Kit Folder\\u.ex", false},
                      UnquoteCase{"\"", "", false}, UnquoteCase{"\"\"", "", false},
                      UnquoteCase{"", "", false}));

// No zero falls within the first MAX_PATH bytes. The call returns false and leaves byte MAX_PATH -
// 1 untouched, so it did not treat the text beyond as part of a path.
TEST_F(CompanionKitsTest, UnquoteReadsNothingPastAnUnterminatedBuffer) {
    char path[MAX_PATH + 8];
    std::memset(path, 'x', sizeof path);
    path[0] = '"';
    path[MAX_PATH + 7] = '\0';
    EXPECT_FALSE(UnquoteExistingPath(path));
    EXPECT_EQ(path[MAX_PATH - 1], 'x');  // left as it was
}

}  // namespace
