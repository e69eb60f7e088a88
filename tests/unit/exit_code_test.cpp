// The process's exit code, from the condition that causes it: what a
// deployment tool reads of a silent roll-out. Each case runs start-up and the
// whole run on the simulated machine, through a wizard that behaves as the
// real one does in the silent modes (its initialisation presses the action
// button) and as a user would in interactive mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "core/catalogue.h"
#include "app/run.h"
#include "core/run_outcome.h"
#include "app/startup.h"
#include "install/payload.h"
#include "install/staging.h"
#include "platform/setup_log.h"
#include "tests/machine/machine.h"
#include "tests/unit/fake_wizard.h"
#include "tests/unit/setup_fixture.h"

namespace {

// The wizard of interactive runs (the silent modes run without one): the
// test's `user` presses its buttons. Its modal result is the last ending the
// run or the user gave it.
class Wizard : public WizardHost, public run_test::FakeWizard {
  public:
    explicit Wizard(sim::Machine& machine) : FakeWizard(machine) {}
    int DoModal() override {
        ended.clear();
        run.ResetFinished();
        if (user)
            user(*this);
        run.OnWizardDestroy();
        return ended.empty() ? 0 : ended.back();
    }
    // The close box: always IDCANCEL, as the skin's close box ends the wizard.
    void CloseBox() { ended.push_back(IDCANCEL); }

    std::function<void(Wizard&)> user;
};

class ExitCodeTest : public setup_test::SetupTest {
  protected:
    ExitCodeTest() { machine.commandLine = L"setup.exe /FullSilent"; }
    int Run() {
        Wizard wizard(machine);
        wizard.user = user;
        return InitInstance(wizard);
    }
    std::string LastLogLine() const {
        return machine.logLines.empty() ? "" : machine.logLines.back();
    }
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
              setup_test::BlobText(138));
    EXPECT_FALSE(machine.PendingOperations().empty());
}

TEST_F(ExitCodeTest, SystemFileHeldThroughTheRunIs3010) {
    // Held open without sharing: neither overwritten nor renamed. The new
    // copy waits beside it and takes its place at the restart.
    machine.AddFile(std::string(kSystem) + "VLCSP_pvbc.dll", "old").locked = true;
    EXPECT_EQ(Run(), 3010);
    EXPECT_EQ(machine.Read(std::string(kSystem) + "VLCSP_pvbc.dll"), "old");
    EXPECT_FALSE(setup_test::PendingDeletion(machine, std::string(kSystem) + "VLCSP_pvbc.dll"));
    EXPECT_NE(LastLogLine().find("exit code 3010"), std::string::npos) << LastLogLine();
}

TEST_F(ExitCodeTest, SystemFileThatCannotBePlacedIs1603) {
    // A folder of the library's name takes no copy, now or at the restart.
    machine.AddFolder(std::string(kSystem) + "VLCSP_pvbc.dll");
    EXPECT_EQ(Run(), 1603);
    // The run still took every step.
    EXPECT_TRUE(machine.KeyExists(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\"
                                  "DUDiReza_V4"));
    bool named = false;
    for (const std::string& line : machine.logLines) {
        named = named || line.find("could not place: C:\\Windows\\system32\\VLCSP_pvbc.dll") !=
                             std::string::npos;
    }
    EXPECT_TRUE(named);
    EXPECT_NE(LastLogLine().find("exit code 1603"), std::string::npos) << LastLogLine();
}

TEST_F(ExitCodeTest, RemovalWithAFolderLeftUntilRestartIs3010) {
    ASSERT_EQ(Run(), 0);
    // A removal whose program folder holds a folder of the user's: the
    // folder's removal waits for the restart.
    machine.AddFolder(std::string(kProgramFolder) + "\\user data");
    NewProcess();
    machine.modulePath = std::string(kProgramFolder) + "\\Uninstall.exe";
    EXPECT_EQ(Run(), 3010);
    EXPECT_TRUE(setup_test::PendingDeletion(machine, kProgramFolder));
}

TEST_F(ExitCodeTest, CleanRemovalIsZero) {
    ASSERT_EQ(Run(), 0);
    NewProcess();
    // Started from the program folder, as the uninstall entry starts it; the
    // uninstaller's own file is moved aside (it is running), which needs no
    // restart to finish the removal of the folder.
    machine.modulePath = std::string(kProgramFolder) + "\\Uninstall.exe";
    machine.File(machine.modulePath)->inUse = true;
    machine.currentDirectory = kProgramFolder;
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(machine.Exists(kProgramFolder));
}

TEST_F(ExitCodeTest, AnyoneTakingEveryTemporaryNameInTheSharedFolderFailsNoRun) {
    // SYSTEM on Windows without GetTempPath2: its temporary folder is the
    // Windows folder's TEMP, where every user may make files. A teller took
    // every name GetTempFileName could give there.
    struct Case {
        const char* what;
        bool held;  // the library held without sharing, not only loaded
        int installation;
        int removal;
    };
    const Case cases[] = {
        {"a library in use", false, 0, 0},
        {"a library held open", true, 3010, 3010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewMachine();
        machine.commandLine = L"setup.exe /FullSilent";
        machine.userSid = "S-1-5-18";
        machine.tempPath = "C:\\Windows\\TEMP\\";
        for (unsigned number = 1; number < 0x10000; ++number) {
            char name[32];
            std::snprintf(name, sizeof name, "_@%X.tmp", number);
            machine.AddFile(machine.tempPath + name, "");
        }
        const std::string library = std::string(kSystem) + "VLTokenAPI_pvbc.dll";
        sim::FileEntry& old = machine.AddFile(library, "old");
        (c.held ? old.locked : old.inUse) = true;

        EXPECT_EQ(Run(), c.installation);

        NewProcess();
        machine.modulePath = std::string(kProgramFolder) + "\\Uninstall.exe";
        machine.File(machine.modulePath)->inUse = true;
        machine.File(library)->inUse = true;
        EXPECT_EQ(Run(), c.removal);
    }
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
        NewProcess();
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

// ---- the finished page tells the outcome the exit code gives ----------------------

// The log of the fixture's machine, which the page of a run that did not
// complete names for support.
const char kLogPath[] = "C:\\Users\\Ann\\AppData\\Local\\Temp\\DUDiReza_Setup.log";

// A way an interactive run ends: the machine shaped before it, and the code.
struct Ending {
    const char* name;
    bool removal;
    int code;
    std::function<void(sim::Machine&)> shape;
};

const Ending kEndings[] = {
    {"InstallationCompleted", false, 0, [](sim::Machine&) {}},
    {"InstallationWithALibraryHeld", false, 3010,
     [](sim::Machine& m) {
         m.AddFile(std::string(kSystem) + "VLCSP_pvbc.dll", "old").locked = true;
     }},
    {"InstallationWithALibraryThatCannotBePlaced", false, 1603,
     [](sim::Machine& m) { m.AddFolder(std::string(kSystem) + "VLCSP_pvbc.dll"); }},
    // The GDCA kit's setup, the run's last step, leaves a program behind
    // that holds the setup's file in the work folder without sharing: the
    // folder waits for the restart, which the page must know when it shows.
    {"InstallationWithItsWorkFolderHeld", false, 3010,
     [](sim::Machine& m) {
         const std::string kit = setup_test::FirstWorkFolder(m) + "GDCADUDireza_Setup.exe";
         m.programs[kit].run = [&m, kit](const std::string&) { m.File(kit)->locked = true; };
     }},
    {"RemovalCompleted", true, 0, [](sim::Machine&) {}},
    {"RemovalWithAFolderOfTheUsers", true, 3010,
     [](sim::Machine& m) { m.AddFolder(std::string(kProgramFolder) + "\\user data"); }},
    {"RemovalWithAKeyOfTheUsersInTheProductKey", true, 1603,
     [](sim::Machine& m) { m.CreateKey(HKEY_LOCAL_MACHINE, "Software\\DUDireza\\Added by hand"); }},
};

// The finished page's texts of a language as its reader sees them (UTF-8),
// installation first: done, a restart needed, and not completed, which the
// log's path follows.
struct PageTexts {
    const char* name;
    LANGID langId;
    const char* charset;
    const char* finish;
    const char* done[2];
    const char* restart[2];
    const char* failed[2];
};

const PageTexts kPages[] = {
    {"English",
     0x0409,
     "CP1252",
     "Finish",
     {"Install wizard has finished, please exit! ", "Uninstall wizard has finished, please exit!"},
     {"Please restart the computer to finish the installation.",
      "Please restart the computer to finish uninstalling."},
     {"Installation did not complete. Send this log to support: ",
      "Uninstall did not complete. Send this log to support: "}},
    {"SimplifiedChinese",
     0x0804,
     "GBK",
     "完成",
     {"安装完成，请退出！", "卸载完成，请退出！"},
     {"请重新启动电脑以完成安装！", "请重新启动电脑以完成卸载！"},
     {"安装未完成，请将日志文件发给技术支持：", "卸载未完成，请将日志文件发给技术支持："}},
    {"TraditionalChinese",
     0x0404,
     "BIG5",
     "完成",
     {"安裝完成，請退出！", "卸載完成，請退出！"},
     {"請重新啟動電腦以完成安裝！", "請重新啟動電腦以完成卸載！"},
     {"安裝未完成，請將記錄檔傳給技術支援：", "卸載未完成，請將記錄檔傳給技術支援："}},
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}
void PrintTo(const PageTexts& page, std::ostream* out) {
    *out << page.name;
}

class FinishedPageTest : public ExitCodeTest,
                         public ::testing::WithParamInterface<std::tuple<Ending, PageTexts>> {};

TEST_P(FinishedPageTest, SaysWhatTheExitCodeSays) {
    const Ending& ending = std::get<0>(GetParam());
    const PageTexts& page = std::get<1>(GetParam());
    machine.langId = page.langId;
    if (ending.removal) {
        // Installed in silence; then the uninstaller of the program folder,
        // as the uninstall entry starts it.
        ASSERT_EQ(Run(), 0);
        NewProcess();
        machine.modulePath = std::string(kProgramFolder) + "\\Uninstall.exe";
        machine.File(machine.modulePath)->inUse = true;
        machine.currentDirectory = kProgramFolder;
    }
    ending.shape(machine);
    machine.commandLine = L"setup.exe";
    std::string shown;
    user = [&shown](Wizard& w) {
        w.run.OnInstallClicked();  // the run
        shown = w.look + ": " + w.status + " [" + w.actionCaption + "]";
        w.run.OnInstallClicked();  // Finish
    };

    EXPECT_EQ(Run(), ending.code);

    const int direction = ending.removal ? 1 : 0;
    std::string text = ending.code == 0      ? page.done[direction]
                       : ending.code == 3010 ? page.restart[direction]
                                             : page.failed[direction];
    std::string expected = "finished: " + setup_test::Encode(text, page.charset);
    if (ending.code == 1603)
        expected += kLogPath;
    expected += " [" + setup_test::Encode(page.finish, page.charset) + "]";
    EXPECT_EQ(shown, expected);
    // The page names the log the run wrote, the one its record names.
    EXPECT_EQ(setup_log::Path(), kLogPath);
    EXPECT_NE(LastLogLine().find("exit code " + std::to_string(ending.code)), std::string::npos)
        << LastLogLine();
}

INSTANTIATE_TEST_SUITE_P(EndingsAndLanguages, FinishedPageTest,
                         ::testing::Combine(::testing::ValuesIn(kEndings),
                                            ::testing::ValuesIn(kPages)),
                         [](const ::testing::TestParamInfo<FinishedPageTest::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(FinishedStatus, InsertsThePathAsItIsAndTellsAnyOtherCodeAsNotCompleted) {
    sim::Machine machine;
    FillCatalogue();
    // A '%' of the path is no placeholder of its own.
    const char kOddLog[] = "D:\\logs 100%s\\%d %n.log";
    EXPECT_EQ(FinishedStatus(1603, false, kOddLog),
              std::string("Installation did not complete. Send this log to support: ") + kOddLog);
    EXPECT_EQ(FinishedStatus(1618, true, kOddLog),
              std::string("Uninstall did not complete. Send this log to support: ") + kOddLog);
}

// ---- the last run's record in the product key ---------------------------------------

const char kProductKey[] = "Software\\DUDireza";

// The product key's values as (name, type, bytes), or nothing without a key.
std::vector<std::tuple<std::string, DWORD, std::vector<BYTE>>> ProductKeyValues(
    sim::Machine& machine) {
    std::vector<std::tuple<std::string, DWORD, std::vector<BYTE>>> values;
    if (sim::RegKey* key = machine.FindKey(HKEY_LOCAL_MACHINE, kProductKey)) {
        for (const auto& [name, value] : key->values)
            values.emplace_back(name, value.type, value.data);
    }
    return values;
}

TEST_F(ExitCodeTest, EveryInstallationRunLeavesItsOutcomeInTheProductKey) {
    const struct {
        const char* name;
        std::function<void(sim::Machine&)> shape;
        DWORD code;
    } cases[] = {
        {"completed", [](sim::Machine&) {}, 0},
        {"a library held through the run",
         [](sim::Machine& m) {
             m.AddFile(std::string(kSystem) + "VLCSP_pvbc.dll", "old").locked = true;
         },
         3010},
        {"a library that cannot be placed",
         [](sim::Machine& m) { m.AddFolder(std::string(kSystem) + "VLCSP_pvbc.dll"); }, 1603},
    };
    for (const auto& c : cases) {
        sim::Machine& m = machine;
        m.files.erase("C:\\Windows\\system32\\VLCSP_pvbc.dll");
        NewProcess();
        c.shape(m);
        EXPECT_EQ(static_cast<DWORD>(Run()), c.code) << c.name;
        const sim::RegValue* code = m.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunExitCode");
        ASSERT_NE(code, nullptr) << c.name;
        EXPECT_EQ(code->type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(code->Dword(), c.code) << c.name;
        const sim::RegValue* time = m.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunTime");
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(time->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(time->Text().substr(0, 17), "2026-12-12T09:30:") << time->Text();
        EXPECT_EQ(time->Text().size(), 19u) << time->Text();
        const sim::RegValue* log = m.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunLog");
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(log->Text(), std::string(m.tempPath) + "DUDiReza_Setup.log");
        // Beside the version, which the record leaves alone.
        EXPECT_EQ(m.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "TLKVersion")->Dword(), 5600u);
    }
}

TEST_F(ExitCodeTest, RemovalTakesTheRecordWithTheKeyOrWritesItWhereTheKeyStays) {
    ASSERT_EQ(Run(), 0);
    const std::string uninstaller = std::string(kProgramFolder) + "\\Uninstall.exe";
    auto removal = [&] {
        NewProcess();
        machine.modulePath = uninstaller;
        return Run();
    };
    ASSERT_EQ(removal(), 0);
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kProductKey));

    // Installed again; a key of someone's below the product key keeps it.
    machine.modulePath = "C:\\Downloads\\setup.exe";
    NewProcess();
    ASSERT_EQ(Run(), 0);
    machine.CreateKey(HKEY_LOCAL_MACHINE, std::string(kProductKey) + "\\Added by hand");
    EXPECT_EQ(removal(), 1603);
    const sim::RegValue* code =
        machine.FindValue(HKEY_LOCAL_MACHINE, kProductKey, "LastRunExitCode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Dword(), 1603u);
}

TEST_F(ExitCodeTest, StartUpRefusals) {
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
        sim::Machine& fresh = NewMachine();
        fresh.commandLine = L"setup.exe /FullSilent";
        c.shape(fresh);
        // The product key may belong to another edition: a refused run
        // leaves it exactly as it was.
        const auto before = ProductKeyValues(fresh);
        Wizard wizard(fresh);
        EXPECT_EQ(InitInstance(wizard), c.code) << c.name;
        EXPECT_EQ(ProductKeyValues(fresh), before) << c.name;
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
