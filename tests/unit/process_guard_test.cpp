// The running-program guard: ending programs by the prefix rule, and the
// browser guard's questions (which process, which message, what Yes does).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/setup_state.h"
#include "core/processes.h"
#include "remove/process_guard.h"
#include "tests/machine/machine.h"
#include "tests/unit/setup_fixture.h"

namespace {

const char kTitle[] = "RUZadevo Dur Azavozo Rozu - ES(VL)";

std::string BrowserQuestion(const std::string& display, const std::string& executable) {
    return "The " + display + " browser [" + executable +
           "] is running, please close it before continue\r\nClick <Yes> to continue, <No> to "
           "quit";
}

class ProcessGuardTest : public setup_test::SetupTest {
  protected:
    // The user closes the browser asked about, then answers.
    void UserClosesEachAskedProgram() {
        // Runs for each question shown and marks as ended every process whose bracketed executable
        // name occurs in the question, so every process of that name ends, not just one. When the
        // guard looks again after a Yes, the browser it asked about is gone. The brackets keep a
        // longer name such as a ".bak" copy from matching.
        machine.onPrompt = [this](const sim::Prompt& prompt) {
            for (sim::Process& process : machine.processes) {
                // Both the tag and the question text pass through sim::Fold, so they are compared
                // in the same form whatever spelling the process or the message uses.
                std::string tag = "[" + sim::Fold(process.exeFile) + "]";
                if (sim::Fold(prompt.text).find(tag) != std::string::npos)
                    process.running = false;
            }
        };
    }
};

// ---- ending programs by name ---------------------------------------------------

struct PrefixCase {
    // Name the added process runs under; it may be a bare file name, a full path or empty.
    const char* processName;
    // The single name handed to KillProcessesByName.
    const char* givenName;
    // Whether the added process is expected to have ended afterwards.
    bool ended;
};

class PrefixRuleTest : public ProcessGuardTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixRuleTest, TheShorterNameMustBeginTheOtherIgnoringCase) {
    const PrefixCase& c = GetParam();
    // The machine already holds other processes (the setup and the desktop shell), so the added
    // one is found again by its pid rather than by name.
    sim::Process& process = machine.AddProcess(c.processName);
    const DWORD pid = process.pid;

    KillProcessesByName(c.givenName);

    for (const sim::Process& p : machine.processes) {
        if (p.pid == pid) {
            // ended is compared with the negated running flag, so a process left running when it
            // should have ended, or the reverse, both fail with the two names printed.
            EXPECT_EQ(!p.running, c.ended) << "'" << c.processName << "' by " << c.givenName;
        }
    }
}

// The full-path case expects only the part after the last backslash to count. "TLKUpdate.exe"
// fails because the shorter "TLKUp.exe" differs at its sixth character. The last two cases have an
// empty final part, which must never match.
INSTANTIATE_TEST_SUITE_P(Names, PrefixRuleTest,
                         ::testing::Values(PrefixCase{"TLKUp.exe", "TLKUp.exe", true},
                                           PrefixCase{"tlkup.exe", "TLKUp.exe", true},
                                           PrefixCase{"TLKUP.EXE", "tlkup.exe", true},
                                           PrefixCase{"C:\\Program Files\\DUDireza\\TLKUp.exe",
                                                      "TLKUp.exe", true},
                                           // Either name may be the shorter one.
                                           PrefixCase{"TLKUp.exe.old", "TLKUp.exe", true},
                                           PrefixCase{"TLKUp", "TLKUp.exe", true},
                                           PrefixCase{"TLKUpdate.exe", "TLKUp.exe", false},
                                           PrefixCase{"XTLKUp.exe", "TLKUp.exe", false},
                                           PrefixCase{"TLKUsbKeyTools.exe", "TLKUp.exe", false},
                                           // An empty name would be the beginning of every name.
                                           PrefixCase{"", "TLKUp.exe", false},
                                           PrefixCase{"C:\\Tools\\", "TLKUp.exe", false}));

// Two processes share one name in different case, and notepad.exe must survive to show that
// nothing else is swept up.
TEST_F(ProcessGuardTest, SkipsMissingNamesAndEndsEveryMatchingProcess) {
    machine.AddProcess("VLReg_pvbc.exe");
    machine.AddProcess("notepad.exe");
    machine.AddProcess("vlreg_pvbc.exe");

    // A null pointer and an empty string come before the real name; both must be skipped rather
    // than matching every process, and the list must still be walked to its end.
    KillProcessesByName(nullptr, "", "VLReg_pvbc.exe");

    EXPECT_FALSE(machine.IsRunning("VLReg_pvbc.exe"));
    EXPECT_TRUE(machine.IsRunning("notepad.exe"));
}

TEST_F(ProcessGuardTest, NeverEndsTheSetupItself) {
    // A second process with the same file name as the setup, so the rule must tell the two apart
    // by pid, not by name.
    sim::Process& other = machine.AddProcess("setup.exe");
    const DWORD otherPid = other.pid;

    KillProcessesByName("setup.exe");

    for (const sim::Process& process : machine.processes) {
        // machine.ownPid is the setup's own process; it must keep running even though its name
        // matches exactly.
        if (process.pid == machine.ownPid) {
            EXPECT_TRUE(process.running);
        } else if (process.pid == otherPid) {
            EXPECT_FALSE(process.running);
        }
    }
}

TEST_F(ProcessGuardTest, AProcessThatCannotBeOpenedOrEndedIsPassedOver) {
    // The first process cannot be opened and the second cannot be terminated; each failure must be
    // passed over so the third name is still handled.
    machine.AddProcess("CryptoKit.TLK.exe").canOpen = false;
    machine.AddProcess("TLKUsbKeyTools.exe").canTerminate = false;
    machine.AddProcess("TLK_Manager.exe");

    KillProcessesByName("CryptoKit.TLK.exe", "TLKUsbKeyTools.exe", "TLK_Manager.exe");

    EXPECT_TRUE(machine.IsRunning("CryptoKit.TLK.exe"));
    EXPECT_TRUE(machine.IsRunning("TLKUsbKeyTools.exe"));
    EXPECT_FALSE(machine.IsRunning("TLK_Manager.exe"));
}

TEST_F(ProcessGuardTest, WithoutASnapshotNothingIsEnded) {
    machine.AddProcess("TLKUp.exe");
    // With the snapshot failing, KillProcessesByName has no list to walk and must end nothing.
    machine.snapshotFails = true;

    KillProcessesByName("TLKUp.exe");
    PROCESSENTRY32 list[4];
    int count = 4;
    // SnapshotProcesses returns nonzero on failure and sets count to zero even though the caller
    // asked for four entries.
    EXPECT_NE(SnapshotProcesses(&count, list), 0u);

    EXPECT_EQ(count, 0);
    EXPECT_TRUE(machine.IsRunning("TLKUp.exe"));
}

TEST_F(ProcessGuardTest, SnapshotCopiesInOrderUpToTheCapacity) {
    machine.AddProcess("a.exe");
    machine.AddProcess("b.exe");
    machine.AddProcess("c.exe");
    PROCESSENTRY32 list[4];
    PROCESSENTRY32 guard;
    // list[3] is filled with 0x5A bytes and compared at the end, to show that no entry is written
    // past the capacity passed in count.
    std::memset(&guard, 0x5A, sizeof guard);
    list[3] = guard;

    int count = 3;
    // With three slots and five processes, the call still returns zero: it fills the slots in
    // snapshot order and drops the rest, b.exe and c.exe here, without reporting an error.
    EXPECT_EQ(SnapshotProcesses(&count, list), 0u);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0].szExeFile, "setup.exe");
    EXPECT_STREQ(list[1].szExeFile, "explorer.exe");  // the desktop's shell
    EXPECT_STREQ(list[2].szExeFile, "a.exe");
    EXPECT_EQ(std::memcmp(&list[3], &guard, sizeof guard), 0);

    // No room at all: nothing is written.
    count = 0;
    // A zero capacity with a pointer into the array must write nothing and leave count at zero.
    EXPECT_EQ(SnapshotProcesses(&count, &list[3]), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::memcmp(&list[3], &guard, sizeof guard), 0);
}

// ---- the browser guard ------------------------------------------------------------

TEST_F(ProcessGuardTest, FullSilentGoesOnAtOnceWithoutLooking) {
    machine.AddProcess("firefox.exe");

    // Passing true returns at once: no snapshot is taken and nothing is asked, even with a watched
    // browser running.
    EXPECT_TRUE(CheckRunningBrowsers(true));

    EXPECT_TRUE(machine.prompts.empty());
    EXPECT_EQ(machine.snapshotsTaken, 0);
    EXPECT_TRUE(machine.IsRunning("firefox.exe"));
}

TEST_F(ProcessGuardTest, FirefoxRunningAsksTheExactQuestionAndNoStops) {
    machine.AddProcess("firefox.exe");
    // A single queued No is the answer to the one question expected.
    machine.answers.push_back(IDNO);

    // No makes the guard return false and leaves the browser running; it never ends the process
    // itself.
    EXPECT_FALSE(CheckRunningBrowsers(false));

    ASSERT_EQ(machine.prompts.size(), 1u);
    EXPECT_EQ(machine.prompts[0].text, BrowserQuestion("Firefox", "firefox.exe"));
    EXPECT_EQ(machine.prompts[0].caption, kTitle);
    // Yes/No buttons with the information icon; the cast matches the UINT style the machine
    // records.
    EXPECT_EQ(machine.prompts[0].style, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
    EXPECT_TRUE(machine.IsRunning("firefox.exe"));
}

TEST_F(ProcessGuardTest, NothingRunningGoesOnWithoutAQuestion) {
    machine.AddProcess("notepad.exe");
    // Unlike KillProcessesByName's prefix rule, the browser guard needs the whole name to match,
    // so this copy is not asked about.
    machine.AddProcess("firefox.exe.bak");  // the guard wants the whole name
    EXPECT_TRUE(CheckRunningBrowsers(false));
    EXPECT_TRUE(machine.prompts.empty());
}

TEST_F(ProcessGuardTest, ProcessNameInOtherCaseIsAskedAboutInTheTablesSpelling) {
    machine.AddProcess("IEXPLORE.EXE");
    machine.answers.push_back(IDNO);

    EXPECT_FALSE(CheckRunningBrowsers(false));

    ASSERT_EQ(machine.prompts.size(), 1u);
    // The running name is upper case, yet the question uses the watch list's own lower-case
    // spelling.
    EXPECT_EQ(machine.prompts[0].text, BrowserQuestion("Internet Explorer", "iexplore.exe"));
}

TEST_F(ProcessGuardTest, SnapshotOrderDecidesWhichBrowserIsAskedFirst) {
    machine.AddProcess("chrome.exe");
    // The questions follow the snapshot's order, so chrome.exe, added first, is asked about before
    // firefox.exe even though the watch list puts firefox.exe earlier.
    machine.AddProcess("firefox.exe");  // earlier in the watch list, later in the snapshot
    UserClosesEachAskedProgram();
    machine.answers = {IDYES, IDYES};

    EXPECT_TRUE(CheckRunningBrowsers(false));

    ASSERT_EQ(machine.prompts.size(), 2u);
    EXPECT_EQ(machine.prompts[0].text, BrowserQuestion("Chrome", "chrome.exe"));
    EXPECT_EQ(machine.prompts[1].text, BrowserQuestion("Firefox", "firefox.exe"));
}

TEST_F(ProcessGuardTest, YesWithoutClosingAsksAgain) {
    machine.AddProcess("opera.exe");
    // Yes without closing makes the guard look again and ask again; the third answer, No, ends the
    // loop with false and three questions asked.
    machine.answers = {IDYES, IDYES, IDNO};

    EXPECT_FALSE(CheckRunningBrowsers(false));

    EXPECT_EQ(machine.prompts.size(), 3u);
    EXPECT_TRUE(machine.IsRunning("opera.exe"));
}

TEST_F(ProcessGuardTest, CertEnrollCtrlGetsTheProcessMessage) {
    machine.AddProcess("CertEnrollCtrl.exe");
    machine.answers.push_back(IDNO);

    EXPECT_FALSE(CheckRunningBrowsers(false));

    ASSERT_EQ(machine.prompts.size(), 1u);
    // This one entry uses the word "process" rather than "browser" in the same sentence pattern.
    EXPECT_EQ(machine.prompts[0].text,
              "The CertEnrollCtrl process [CertEnrollCtrl.exe] is running, please close it before "
              "continue\r\nClick <Yes> to continue, <No> to quit");
}

TEST_F(ProcessGuardTest, YesEndsEveryQQBrowserProcess) {
    // Two processes of that browser in different case, plus an unrelated one that must be left
    // alone.
    machine.AddProcess("QQBrowser.exe");
    machine.AddProcess("notepad.exe");
    machine.AddProcess("qqbrowser.exe");
    machine.answers.push_back(IDYES);

    // For this browser, Yes ends every matching process itself, so one question is enough and the
    // call returns true.
    EXPECT_TRUE(CheckRunningBrowsers(false));

    EXPECT_EQ(machine.prompts.size(), 1u);
    EXPECT_FALSE(machine.IsRunning("QQBrowser.exe"));
    EXPECT_TRUE(machine.IsRunning("notepad.exe"));
}

TEST_F(ProcessGuardTest, SilentModeStillAsks) {
    State().runMode = RunMode::Silent;
    machine.AddProcess("360se.exe");
    machine.answers.push_back(IDNO);

    // Only the argument decides whether the guard skips its check; Silent mode passes false here,
    // so the question still appears.
    EXPECT_FALSE(CheckRunningBrowsers(State().runMode == RunMode::FullSilent));
    EXPECT_EQ(machine.prompts.size(), 1u);
}

TEST_F(ProcessGuardTest, ChineseQuestionCarriesTheSameTags) {
    // 0x0804 is the Chinese language used by the shortcut tests; the question must still carry the
    // bracketed executable name and the translated browser name.
    UseLanguage(0x0804);
    machine.AddProcess("firefox.exe");
    machine.answers.push_back(IDNO);

    EXPECT_FALSE(CheckRunningBrowsers(false));

    ASSERT_EQ(machine.prompts.size(), 1u);
    const std::string& text = machine.prompts[0].text;
    EXPECT_NE(text.find("[firefox.exe]"), std::string::npos);
    EXPECT_NE(text.find(Msg(Text::BrowserNameFirefox)), std::string::npos);
    // Neither "[1]" nor "[2]" may appear, so no numbered marker is left in the translated text.
    EXPECT_EQ(text.find("[1]"), std::string::npos);
    EXPECT_EQ(text.find("[2]"), std::string::npos);
    EXPECT_EQ(machine.prompts[0].caption, Msg(Text::Title));
}

}  // namespace
