// The process's exit code, from the condition that causes it: what a
// deployment tool reads of a silent roll-out. Each case runs start-up and the
// whole run on the simulated machine, through a wizard that behaves as the
// real one does in the silent modes (its initialisation presses the action
// button) and as a user would in interactive mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/catalogue.h"
#include "app/run.h"
#include "core/run_outcome.h"
#include "app/startup.h"
#include "install/payload.h"
#include "install/staging.h"
#include "platform/setup_log.h"
#include "tests/machine/machine.h"
#include "tests/unit/fake_wizard.h"
#include "tests/unit/install_fixture.h"

namespace {

// The wizard: in the silent modes its initialisation runs the whole run; in
// interactive mode the test's `user` presses its buttons. Its modal result is
// the last ending the run or the user gave it.
class Wizard : public WizardHost, public run_test::FakeWizard {
  public:
    explicit Wizard(sim::Machine& machine) : FakeWizard(machine) {}
    int DoModal() override {
        ended.clear();
        run.ResetFinished();
        if (State().runMode != RunMode::Interactive) {
            run.OnInstallClicked();
        } else if (user) {
            user(*this);
        }
        run.OnWizardDestroy();
        return ended.empty() ? 0 : ended.back();
    }
    // The close box: always IDCANCEL, as the skin's close box ends the wizard.
    void CloseBox() { ended.push_back(IDCANCEL); }

    std::function<void(Wizard&)> user;
};

class ExitCodeTest : public ::testing::Test {
  protected:
    ExitCodeTest() {
        State() = SetupState{};
        run_outcome::Reset();
        ResetStaging();
        setup_log::Reset();
        install_test::FillPayload(machine);
        machine.commandLine = L"setup.exe /FullSilent";
    }
    ~ExitCodeTest() override {
        ResetStaging();
        State() = SetupState{};
    }
    int Run() {
        Wizard wizard(machine);
        wizard.user = user;
        return InitInstance(wizard);
    }
    std::string LastLogLine() const {
        return machine.logLines.empty() ? "" : machine.logLines.back();
    }
    sim::Machine machine;
    std::function<void(Wizard&)> user;
};

const char kProgramFolder[] = "C:\\Program Files\\DUDireza";
const char kSystem[] = "C:\\Windows\\system32\\";

TEST_F(ExitCodeTest, CompletedInstallationIsZero) {
    EXPECT_EQ(Run(), 0);
    EXPECT_NE(LastLogLine().find("exit code 0: the run completed"), std::string::npos)
        << LastLogLine();
}

TEST_F(ExitCodeTest, LibraryInUseMovedAsideAndReplacedIsStillZero) {
    // A loaded library can be renamed though not deleted: it is moved aside
    // (deleted at restart) and the new copy stands in its place at once.
    machine.AddFile(std::string(kSystem) + "VLTokenAPI_pvbc.dll", "old").inUse = true;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(machine.Read(std::string(kSystem) + "VLTokenAPI_pvbc.dll"),
              install_test::BlobText(138));
    EXPECT_FALSE(machine.pendingOperations.empty());
}

TEST_F(ExitCodeTest, SystemFileThatCannotBeCopiedNorDeferredIs1603) {
    // Held open without sharing: neither overwritten nor renamed.
    machine.AddFile(std::string(kSystem) + "VLCSP_pvbc.dll", "old").locked = true;
    EXPECT_EQ(Run(), 1603);
    EXPECT_EQ(machine.Read(std::string(kSystem) + "VLCSP_pvbc.dll"), "old");
    // The old library is kept, not scheduled for deletion at the restart: it
    // is the only copy that stands there.
    EXPECT_FALSE(install_test::PendingDeletion(machine, std::string(kSystem) + "VLCSP_pvbc.dll"));
    // The run still took every step.
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\"
                                  "DUDiReza_V4"));
    bool named = false;
    for (const std::string& line : machine.logLines) {
        named = named || line.find("VLCSP_pvbc.dll") != std::string::npos;
    }
    EXPECT_TRUE(named);
    EXPECT_NE(LastLogLine().find("exit code 1603"), std::string::npos) << LastLogLine();
}

TEST_F(ExitCodeTest, RemovalWithAFolderLeftUntilRestartIs3010) {
    ASSERT_EQ(Run(), 0);
    // A removal whose program folder holds a folder of the user's: the
    // folder's removal waits for the restart.
    machine.AddFolder(std::string(kProgramFolder) + "\\user data");
    run_outcome::Reset();
    setup_log::Reset();
    machine.modulePath = std::string(kProgramFolder) + "\\Uninstall.exe";
    machine.mutexes.clear();
    EXPECT_EQ(Run(), 3010);
    EXPECT_TRUE(install_test::PendingDeletion(machine, kProgramFolder));
}

TEST_F(ExitCodeTest, CleanRemovalIsZero) {
    ASSERT_EQ(Run(), 0);
    run_outcome::Reset();
    setup_log::Reset();
    machine.mutexes.clear();
    // Started from the program folder, as the uninstall entry starts it; the
    // uninstaller's own file is moved aside (it is running), which needs no
    // restart to finish the removal of the folder.
    machine.modulePath = std::string(kProgramFolder) + "\\Uninstall.exe";
    machine.File(machine.modulePath)->inUse = true;
    machine.currentDirectory = kProgramFolder;
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(machine.Exists(kProgramFolder));
}

TEST_F(ExitCodeTest, UserEndingTheRunIs1602) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> shape;
        std::function<void(Wizard&)> user;
    } cases[] = {
        {"Cancel on the confirm page", [](sim::Machine&) {},
         [](Wizard& w) { w.run.OnCancelClicked(); }},
        {"close box on the confirm page", [](sim::Machine&) {}, [](Wizard& w) { w.CloseBox(); }},
        {"No to the browser guard at start-up",
         [](sim::Machine& m) {
             m.AddProcess("firefox.exe");
             m.answers.push_back(IDNO);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        sim::Machine& m = machine;
        State() = SetupState{};
        run_outcome::Reset();
        m.mutexes.clear();
        m.commandLine = L"setup.exe";
        c.shape(m);
        user = c.user;
        EXPECT_EQ(Run(), 1602) << c.name;
        EXPECT_FALSE(m.KeyExists(HKEY_LOCAL_MACHINE, "Software\\DUDireza")) << c.name;
    }
}

TEST_F(ExitCodeTest, FinishedWizardClosedByItsCloseBoxKeepsTheRunsCode) {
    machine.commandLine = L"setup.exe";
    machine.AddWindow("watcher", static_cast<LONG>(0xA5BAADEE));
    user = [](Wizard& w) {
        w.run.OnInstallClicked();  // the run, on its thread
        w.CloseBox();              // then the close box of the finished look
    };
    EXPECT_EQ(Run(), 0);
    // The close box still sends the watcher notice.
    int notices = 0;
    for (auto& window : machine.windows) {
        for (const auto& message : window->received)
            notices += message.message == 0x04F0;
    }
    EXPECT_EQ(notices, 1);
}

TEST(ExitCode, StartUpRefusals) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> shape;
        int code;
    } cases[] = {
        {"another instance", [](sim::Machine& m) { m.mutexes["DUDiReza_Mutext_V4_0"] = 1; }, 1618},
        {"higher version",
         [](sim::Machine& m) {
             m.SetDword(HKEY_LOCAL_MACHINE, "Software\\DUDireza", "TLKVersion", 5601);
         },
         1638},
        {"manager edition",
         [](sim::Machine& m) {
             m.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                         "VLReg_pvbc(man)", "C:\\x.exe");
         },
         1638},
        {"no administrator rights", [](sim::Machine& m) { m.isAdmin = false; }, 740},
    };
    for (const Case& c : cases) {
        sim::Machine fresh;
        State() = SetupState{};
        run_outcome::Reset();
        setup_log::Reset();
        ResetStaging();
        fresh.commandLine = L"setup.exe /FullSilent";
        c.shape(fresh);
        Wizard wizard(fresh);
        EXPECT_EQ(InitInstance(wizard), c.code) << c.name;
        EXPECT_NE(fresh.logLines.back().find("exit code " + std::to_string(c.code)),
                  std::string::npos)
            << fresh.logLines.back();
        EXPECT_FALSE(fresh.KeyExists(HKEY_LOCAL_MACHINE,
                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\"
                                     "DUDiReza_V4"))
            << c.name;
    }
}

}  // namespace
