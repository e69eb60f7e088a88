// The program folder, the INI file, shortcuts per language, the product key,
// the uninstall entry and the log-on entries.
#include "install/program_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/run_outcome.h"
#include "core/side_work.h"
#include "platform/setup_log.h"
#include "install/install_product.h"
#include "install/places.h"
#include "product/names.h"
#include "tests/unit/setup_fixture.h"

namespace {

using product::kProductKeyPath;
using product::kRunKeyPath;
using product::kUninstallKeyPath;

using setup_test::BlobText;
using setup_test::Encode;

// Compared as a plain string with its trailing backslash; the shortcuts' working folder is
// expected without it.
const char kInstallFolder[] = "C:\\Program Files\\DUDireza\\";
// Folder the shortcut tests expect the shared Start menu programs to sit in.
const char kPrograms[] = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
// Folder the tests expect the shared desktop link to land in when no "Common Desktop" value says
// otherwise.
const char kDesktop[] = "C:\\Users\\Public\\Desktop";
// Key whose "Common Desktop" value ReadPublicProfile reads to place the INI folder.
const char kShellFolders[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class ProgramFolderTest : public setup_test::SetupTest {
  protected:
    // Reads a value of the uninstall key under HKLM and returns "<missing>" if it is absent, so a
    // comparison fails with a readable value. It also checks that the type is REG_SZ and that the
    // data ends with a zero byte.
    std::string Text(const char* name) {
        const sim::RegValue* value = machine.FindValue(HKEY_LOCAL_MACHINE, kUninstallKeyPath, name);
        if (!value)
            return "<missing>";
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << name;
        EXPECT_FALSE(value->data.empty() || value->data.back() != 0) << name;
        return value->Text();
    }
    // Returns 0xFFFFFFFF when the value is absent, so a missing value never passes for a stored
    // zero, and checks the type is REG_DWORD.
    DWORD Dword(const char* path, const char* name) {
        const sim::RegValue* value = machine.FindValue(HKEY_LOCAL_MACHINE, path, name);
        if (!value)
            return 0xFFFFFFFF;
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD)) << name;
        return value->Dword();
    }
    // Stores the raw bytes of "Common Desktop" as given. This lets a case hold a value with no
    // terminating zero, with a zero inside or longer than the reader's buffer. The key is created
    // first because FindKey is dereferenced at once.
    void SetCommonDesktop(const std::vector<BYTE>& data) {
        machine.CreateKey(HKEY_LOCAL_MACHINE, kShellFolders);
        sim::RegValue& value =
            machine.FindKey(HKEY_LOCAL_MACHINE, kShellFolders)->values["Common Desktop"];
        value.type = REG_SZ;
        value.data = data;
    }
};

TEST_F(ProgramFolderTest, InstallFolderIsInTheThirtyTwoBitProgramFiles) {
    EXPECT_EQ(setup_test::ListOf(Facts()).programFolder, kInstallFolder);
    Use64BitWindows();
    // On 64-bit Windows the folder moves to the (x86) program files, as for a 32-bit program.
    EXPECT_EQ(setup_test::ListOf(Facts()).programFolder, "C:\\Program Files (x86)\\DUDireza\\");
}

struct ProfileCase {
    const char* name;
    // Raw bytes, so a '\0' inside the std::string is stored too.
    std::string stored;  // the bytes of "Common Desktop" (as stored)
    // Code ReadPublicProfile is expected to return.
    LONG result;
    std::string folder;  // empty: no INI file, the output untouched
};

// The cases check that the last part of the value is replaced by DUDiReza, that reading stops at
// the first zero, and that the read never runs past the buffer.
TEST_F(ProgramFolderTest, TheIniFolderFollowsTheRegisteredDesktopWhateverItHolds) {
    // A value that fills the 260-byte buffer to its end, without a zero.
    std::string full = "C:\\" + std::string(260 - 3 - 8, 'p') + "\\Desktop";
    // 3 + 249 + 8 = 260, so the value fills the 260-byte buffer with no room for a terminating
    // zero; the reader must still use all 260 bytes.
    ASSERT_EQ(full.size(), 260u);
    // With "zero inside", only "D:\Pub\Desk" counts and its last part becomes DUDiReza. With no
    // backslash at all the folder is just "DUDiReza". A value of 301 bytes gives ERROR_MORE_DATA,
    // leaves the output untouched and drops the INI from the list.
    const ProfileCase cases[] = {
        {"terminated", std::string("C:\\Users\\Public\\Desktop") + '\0', 0,
         "C:\\Users\\Public\\DUDiReza"},
        {"no terminating zero", "C:\\Users\\Public\\Desktop", 0, "C:\\Users\\Public\\DUDiReza"},
        {"fills the buffer", full, 0, "C:\\" + std::string(260 - 3 - 8, 'p') + "\\DUDiReza"},
        {"zero inside", std::string("D:\\Pub\\Desk") + '\0' + "\\junk\\x" + '\0', 0,
         "D:\\Pub\\DUDiReza"},
        {"no backslash", std::string("Desktop") + '\0', 0, "DUDiReza"},
        {"longer than the buffer", std::string(300, 'x') + '\0', ERROR_MORE_DATA, ""},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetCommonDesktop(std::vector<BYTE>(c.stored.begin(), c.stored.end()));
        std::string profile = "untouched";

        EXPECT_EQ(ReadPublicProfile(&profile), c.result);

        // Facts() is built again after each stored value, and the list's INI item and folder are
        // expected to follow it.
        const product::ItemList list = setup_test::ListOf(Facts());
        const std::vector<const product::FileItem*> ini = list.FilesOf(product::Part::ProfileIni);
        // When an INI is placed there are three folders, the INI folder second and marked
        // ProfileIni; without one there are two.
        if (!c.folder.empty()) {
            ASSERT_EQ(ini.size(), 1u);
            EXPECT_EQ(ini[0]->path, c.folder + "\\DUDiReza.ini");
            ASSERT_EQ(list.folders.size(), 3u);
            EXPECT_EQ(list.folders[1].path, c.folder);
            EXPECT_EQ(list.folders[1].part, product::Part::ProfileIni);
        } else {
            EXPECT_EQ(profile, "untouched");
            EXPECT_TRUE(ini.empty());
            EXPECT_EQ(list.folders.size(), 2u);
        }
    }
    machine.FindKey(HKEY_LOCAL_MACHINE, kShellFolders)->values.clear();
    std::string profile;
    // With the value gone the reader reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(ReadPublicProfile(&profile), ERROR_FILE_NOT_FOUND);
}

struct LanguageCase {
    const char* name;
    LANGID langId;
    // Code page that Encode uses to turn the UTF-8 link names into the bytes of the file names the
    // setup writes.
    const char* charset;
    const char* keyToolLink;  // UTF-8
    const char* uninstallLink;
};

class ShortcutTest : public ProgramFolderTest,
                     public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(ShortcutTest, CreatesTheShortcutsOfTheLanguage) {
    const LanguageCase& c = GetParam();
    UseLanguage(c.langId);
    // The work folder must be staged before InstallProgramFolder, which takes it as the source of
    // the files it places.
    StageWorkFolder();

    InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder());

    // The menu group is named from the language's MenuFolder text, so each language gets its own
    // folder.
    std::string group = std::string(kPrograms) + "\\" + Msg(Text::MenuFolder) + "\\";
    // Two links in the menu group and one on the shared desktop, named after the title. Each
    // targets a file in the install folder and uses that file as its icon: index 0 for the tool, 1
    // for the uninstaller.
    const struct {
        std::string link;
        std::string target;
        int iconIndex;
    } links[] = {
        {group + Encode(c.keyToolLink, c.charset), "TLKUsbKeyTools.exe", 0},
        {group + Encode(c.uninstallLink, c.charset), "Uninstall.exe", 1},
        {std::string(kDesktop) + "\\" + Msg(Text::Title) + ".lnk", "TLKUsbKeyTools.exe", 0},
    };
    for (const auto& expected : links) {
        SCOPED_TRACE(expected.link);
        const sim::FileEntry* file = machine.File(expected.link);
        ASSERT_TRUE(file && file->link);
        EXPECT_EQ(file->link->target, kInstallFolder + expected.target);
        EXPECT_EQ(file->link->workingDirectory, "C:\\Program Files\\DUDireza");
        // 5 is SW_SHOW, the show command stored in each link.
        EXPECT_EQ(file->link->showCmd, 5);
        EXPECT_EQ(file->link->iconPath, kInstallFolder + expected.target);
        EXPECT_EQ(file->link->iconIndex, expected.iconIndex);
    }
    // The group must hold exactly the two links and nothing else.
    EXPECT_EQ(machine.List(group).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ShortcutTest,
    ::testing::Values(LanguageCase{"English", 0x0409, "CP1252", "Key Manager.lnk", "Uninstall.lnk"},
                      LanguageCase{"SimplifiedChinese", 0x0804, "GBK", "Key符管理.lnk", "卸载.lnk"},
                      LanguageCase{"TraditionalChinese", 0x0404, "BIG5", "Key符管理.lnk",
                                   "卸載.lnk"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

TEST_F(ProgramFolderTest, EnglishShortcutsCarryTheProductTitle) {
    StageWorkFolder();

    InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder());

    // In English the menu folder and the desktop link carry the product title itself.
    EXPECT_TRUE(machine.Exists(std::string(kPrograms) +
                               "\\RUZadevo Dur Azavozo Rozu - ES(VL)\\Key Manager.lnk"));
    EXPECT_TRUE(machine.Exists(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu - ES(VL).lnk"));
}

TEST_F(ProgramFolderTest, WithoutASideThreadTheShortcutsAreMadeInPlace) {
    // With no side thread to be had, the shortcuts must still be made, on the calling thread.
    machine.threadCreationFails = true;
    StageWorkFolder();

    InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder());

    std::string group = std::string(kPrograms) + "\\RUZadevo Dur Azavozo Rozu - ES(VL)\\";
    for (const std::string& link :
         {group + "Key Manager.lnk", group + "Uninstall.lnk",
          std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu - ES(VL).lnk"}) {
        const sim::FileEntry* file = machine.File(link);
        EXPECT_TRUE(file && file->link) << link;
    }
    // Nothing is left queued, so no later side_work::Finish is needed for these links.
    EXPECT_FALSE(side_work::Pending());
}

TEST_F(ProgramFolderTest, FillsTheProgramFolderAndTheIniFolderAlone) {
    // A stale file and an old INI in the INI folder, and a read-only old tool in the install
    // folder, all of which must give way.
    machine.AddFile("C:\\Users\\Public\\DUDiReza\\stale.txt", "stale");
    machine.AddFile("C:\\Users\\Public\\DUDiReza\\DUDiReza.ini", "old ini");
    machine.AddFile(std::string(kInstallFolder) + "TLKUp.exe", "old").attributes =
        FILE_ATTRIBUTE_READONLY;
    StageWorkFolder();

    // The read-only tool is overwritten with the new one, which the loop below checks.
    EXPECT_TRUE(InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder()));

    for (const PayloadEntry& row : Rows(PayloadSet::ProgramTools)) {
        // Each ProgramTools row must hold the blob of its resource id under its file name.
        EXPECT_EQ(machine.Read(kInstallFolder + std::string(row.fileName)),
                  BlobText(row.resourceId));
    }
    // Uninstall.exe is a copy of the running setup's own file.
    EXPECT_EQ(machine.Read(std::string(kInstallFolder) + "Uninstall.exe"), "MZ setup");
    // Seven entries in all: the tool rows plus the uninstaller, with nothing left over.
    EXPECT_EQ(machine.List(kInstallFolder).size(), 7u);
    // The INI folder keeps only the new INI; the stale file is removed.
    EXPECT_EQ(machine.List("C:\\Users\\Public\\DUDiReza"),
              std::vector<std::string>{"DUDiReza.ini"});
    EXPECT_EQ(machine.Read("C:\\Users\\Public\\DUDiReza\\DUDiReza.ini"), BlobText(151));
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

TEST_F(ProgramFolderTest, IniFollowsTheRegisteredDesktopAndIsSkippedWithoutOne) {
    // A desktop on another drive moves the INI folder next to it, on the same drive.
    machine.SetString(HKEY_LOCAL_MACHINE, kShellFolders, "Common Desktop",
                      "D:\\Shared\\Public\\Desktop");
    machine.AddFolder("D:\\Shared\\Public\\Desktop");
    StageWorkFolder();

    InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder());

    EXPECT_EQ(machine.Read("D:\\Shared\\Public\\DUDiReza\\DUDiReza.ini"), BlobText(151));

    machine.FindKey(HKEY_LOCAL_MACHINE, kShellFolders)->values.clear();
    machine.files.erase("D:\\Shared\\Public\\DUDiReza\\DUDiReza.ini");
    // The desktop link is erased too, so its return shows the second run made it again without the
    // registry value.
    machine.files.erase(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu - ES(VL).lnk");

    InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder());

    // Without a "Common Desktop" value no INI is written, yet the rest of the install still runs.
    EXPECT_FALSE(machine.Exists("D:\\Shared\\Public\\DUDiReza\\DUDiReza.ini"));
    EXPECT_TRUE(machine.Exists(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu - ES(VL).lnk"));
}

TEST_F(ProgramFolderTest, RemovesTheOtherEditionsLeftovers) {
    // Files of other editions in the install folder, which must be deleted.
    for (const char* name :
         {"CFCASetup.TLK_NP_VII.exe", "CFCASetup.TLK_VII.exe", "DisableTLKSCSI.exe"}) {
        machine.AddFile(std::string(kInstallFolder) + name, "old");
    }
    // A folder with a separate install of an earlier line of the tools, which must be removed as a
    // whole.
    machine.AddFile("C:\\Program Files\\DUDireza4.0\\TLKUsbKeyTools.exe", "4.0");
    // Only the earlier tool's Run value goes; the unrelated one must stay.
    machine.SetString(HKEY_LOCAL_MACHINE, kRunKeyPath, "TLKUsbKeyTools4_0.exe", "C:\\x.exe");
    machine.SetString(HKEY_LOCAL_MACHINE, kRunKeyPath, "SomethingElse", "C:\\y.exe");
    // Menu folder and desktop link under the plain title: its own links go, but files in its
    // sub-folders stay.
    std::string plain = std::string(kPrograms) + "\\RUZadevo Dur Azavozo Rozu";
    machine.AddFile(plain + "\\Key Manager.lnk", "link");
    machine.AddFile(plain + "\\Extras\\Help.lnk", "link");
    machine.AddFile(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu.lnk", "link");
    // A second edition's menu folder and desktop link; the folder itself must disappear.
    std::string htpn = std::string(kPrograms) + "\\RUZadevo Dur Azavozo Rozu - HTPN";
    machine.AddFile(htpn + "\\Key Manager.lnk", "link");
    machine.AddFile(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu - HTPN.lnk", "link");
    machine.SetString(HKEY_LOCAL_MACHINE, kProductKeyPath, "TLK_HTRN", "1");
    StageWorkFolder();

    InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder());
    // WriteProductKey removes the other edition's product value and writes TLKVersion as a DWORD.
    WriteProductKey(setup_test::ListOf(Facts()));

    for (const char* name :
         {"CFCASetup.TLK_NP_VII.exe", "CFCASetup.TLK_VII.exe", "DisableTLKSCSI.exe"}) {
        EXPECT_FALSE(machine.Exists(std::string(kInstallFolder) + name)) << name;
    }
    EXPECT_FALSE(machine.Exists("C:\\Program Files\\DUDireza4.0"));
    EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKeyPath, "TLKUsbKeyTools4_0.exe"), nullptr);
    EXPECT_NE(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKeyPath, "SomethingElse"), nullptr);
    EXPECT_FALSE(machine.Exists(plain + "\\Key Manager.lnk"));
    EXPECT_TRUE(machine.Exists(plain + "\\Extras\\Help.lnk"));  // sub-folders are not entered
    EXPECT_FALSE(machine.Exists(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu.lnk"));
    EXPECT_FALSE(machine.Exists(htpn));
    EXPECT_FALSE(machine.Exists(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu - HTPN.lnk"));
    EXPECT_EQ(machine.FindValue(HKEY_LOCAL_MACHINE, kProductKeyPath, "TLK_HTRN"), nullptr);
    EXPECT_EQ(Dword(kProductKeyPath, "TLKVersion"), 5600u);
}

TEST_F(ProgramFolderTest, ShortcutsThatComCannotMakeAreNotedAndTheFilesStillPlaced) {
    // With COM failing, no link can be made, but the files must still be placed and the call must
    // still succeed.
    machine.comFails = true;
    StageWorkFolder();

    EXPECT_TRUE(InstallProgramFolder(setup_test::ListOf(Facts()), WorkFolder()));
    // Finish waits for any queued shortcut work, so its failures are counted before the check.
    side_work::Finish();

    EXPECT_FALSE(
        machine.Exists(std::string(kDesktop) + "\\RUZadevo Dur Azavozo Rozu - ES(VL).lnk"));
    EXPECT_EQ(machine.Read(std::string(kInstallFolder) + "Uninstall.exe"), "MZ setup");
    // Each of the three is tried, and each one missing is a failure of the
    // run (1603), not a success.
    EXPECT_EQ(run_outcome::FailureCount(), 3);
}

TEST_F(ProgramFolderTest, UninstallEntryNamesTheQuotedUninstaller) {
    WriteUninstallEntry(setup_test::ListOf(Facts()));

    // The path has a blank, and the entry stores it inside quotes.
    const std::string quoted = "\"C:\\Program Files\\DUDireza\\Uninstall.exe\"";
    EXPECT_EQ(Text("DisplayIcon"), quoted);
    EXPECT_EQ(Text("DisplayName"), "RUZadevo Dur Azavozo Rozu - ES(VL)");
    EXPECT_EQ(Text("DisplayVersion"), "5,6,0,8");
    EXPECT_EQ(Text("Publisher"), "Velmora");
    EXPECT_EQ(Text("UnInstallString"), quoted);
    EXPECT_EQ(Text("InstallLocation"), kInstallFolder);
    EXPECT_EQ(Text("InstallDate"), "20261212");
    EXPECT_EQ(Dword(kUninstallKeyPath, "NoModify"), 1u);
    EXPECT_EQ(Dword(kUninstallKeyPath, "NoRepair"), 1u);
    EXPECT_EQ(Text("QuietUninstallString"), quoted + " /FullSilent");
    // The size counts only product files present on the machine, and none are here.
    EXPECT_EQ(Dword(kUninstallKeyPath, "EstimatedSize"), 0u);  // nothing placed yet
}

TEST_F(ProgramFolderTest, UninstallEntryQuotesAPathWithoutBlanksToo) {
    // Program files on another drive with no blank in the path.
    machine.shellFolders[CSIDL_PROGRAM_FILES] = "D:\\Apps";
    UseLanguage(0x0804);

    WriteUninstallEntry(setup_test::ListOf(Facts()));

    // Without a blank, UnInstallString is left unquoted.
    EXPECT_EQ(Text("UnInstallString"), "D:\\Apps\\DUDireza\\Uninstall.exe");
    // QuietUninstallString is quoted whatever the path holds, then followed by /FullSilent.
    EXPECT_EQ(Text("QuietUninstallString"), "\"D:\\Apps\\DUDireza\\Uninstall.exe\" /FullSilent");
    // DisplayName follows the chosen language.
    EXPECT_EQ(Text("DisplayName"), Msg(Text::Title));
}

struct SizeCase {
    const char* name;
    bool is64Bit;
    // Files added before the entry is written, as path and size in bytes.
    std::vector<std::pair<std::string, size_t>> files;
    // Expected EstimatedSize, in kilobytes.
    DWORD kilobytes;
};

class EstimatedSizeTest : public ProgramFolderTest,
                          public ::testing::WithParamInterface<SizeCase> {};

TEST_P(EstimatedSizeTest, CountsTheProductsFilesInKilobytesRoundedUp) {
    const SizeCase& c = GetParam();
    if (c.is64Bit)
        Use64BitWindows();
    for (const auto& [path, size] : c.files)
        machine.AddFile(path, std::string(size, 'b'));

    // Only the product's own files are counted; unrelated.dll and TLKExtUI.dll add nothing here.
    WriteUninstallEntry(setup_test::ListOf(Facts()));

    EXPECT_EQ(Dword(kUninstallKeyPath, "EstimatedSize"), c.kilobytes);
}

// 32-bit: 3000+1000+2000+500 = 6500 bytes, and 6500/1024 ≈ 6.35 rounds up to 7. 64-bit:
// 3000+2000+2000+4096+1024 = 12120 bytes, counting both the SysWOW64 and the system32 copies, and
// ≈ 11.84 rounds up to 12. 2048 bytes is exactly 2, not 3.
INSTANTIATE_TEST_SUITE_P(
    Windows, EstimatedSizeTest,
    ::testing::Values(SizeCase{"ThirtyTwoBit",
                               false,
                               {{"C:\\Windows\\system32\\VudUzudCspTLK.dll", 3000},
                                {"C:\\Windows\\system32\\KeyWarden.dll", 1000},
                                {"C:\\Windows\\system32\\unrelated.dll", 90000},
                                {"C:\\Program Files\\DUDireza\\TLKUsbKeyTools.exe", 2000},
                                {"C:\\Program Files\\DUDireza\\Uninstall.exe", 500}},
                               7},  // 6500 bytes
                      SizeCase{"SixtyFourBit",
                               true,
                               {{"C:\\Windows\\SysWOW64\\VudUzudCspTLK.dll", 3000},
                                {"C:\\Windows\\SysWOW64\\VLPKCS11_pvbc.CFG", 2000},
                                {"C:\\Windows\\system32\\VLPKCS11_pvbc.CFG", 2000},
                                {"C:\\Windows\\system32\\KeyWarden_64.dll", 4096},
                                {"C:\\Windows\\system32\\TLKExtUI.dll", 90000},
                                {"C:\\Program Files (x86)\\DUDireza\\Uninstall.exe", 1024}},
                               12},  // 12120 bytes
                      SizeCase{"ExactKilobytes",
                               false,
                               {{"C:\\Program Files\\DUDireza\\Uninstall.exe", 2048}},
                               2}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

TEST_F(ProgramFolderTest, StartToolsStartsBothToolsAndEntersThemQuotedForLogOn) {
    // The tools are started and their log-on entries written in one call.
    StartTools(setup_test::ListOf(Facts()));

    ASSERT_EQ(machine.launches.size(), 2u);
    // VLReg_pvbc.exe starts first with the "Autorun" parameter, then TLKUsbKeyTools.exe with none.
    EXPECT_EQ(machine.launches[0].file, "C:\\Program Files\\DUDireza\\VLReg_pvbc.exe");
    EXPECT_EQ(machine.launches[0].parameters, "Autorun");
    EXPECT_EQ(machine.launches[1].file, "C:\\Program Files\\DUDireza\\TLKUsbKeyTools.exe");
    EXPECT_EQ(machine.launches[1].parameters, "");
    for (const sim::Launch& launch : machine.launches) {
        EXPECT_EQ(launch.show, SW_SHOWNORMAL);
        // In their own folder, as the desktop's user: never elevated.
        EXPECT_EQ(launch.folder, "C:\\Program Files\\DUDireza");
        // machine.userSid is the desktop's user in the default machine, so both launches run under
        // that account.
        EXPECT_EQ(launch.user, machine.userSid);
        EXPECT_FALSE(launch.inheritHandles);
    }
    const sim::RegValue* reg =
        machine.FindValue(HKEY_LOCAL_MACHINE, kRunKeyPath, "VLReg_pvbc(user)");
    const sim::RegValue* tools =
        machine.FindValue(HKEY_LOCAL_MACHINE, kRunKeyPath, "TLKUsbKeyTools.exe");
    ASSERT_TRUE(reg && tools);
    EXPECT_EQ(reg->type, static_cast<DWORD>(REG_SZ));
    // Run values hold the path in quotes, even where it already contains blanks.
    EXPECT_EQ(reg->Text(), "\"C:\\Program Files\\DUDireza\\VLReg_pvbc.exe\"");
    EXPECT_EQ(tools->Text(), "\"C:\\Program Files\\DUDireza\\TLKUsbKeyTools.exe\"");
    EXPECT_EQ(run_outcome::FailureCount(), 0);
}

// Cases that each need a machine of their own (NewMachine).
class StartToolsUserTest : public setup_test::SetupTest {};

// Who runs the tools: the user of the desktop, whoever runs the setup; a
// deployment tool's SYSTEM starts them as the user at the console, and
// where nobody is logged on they wait for the next log-on (their Run values).
TEST_F(StartToolsUserTest, TheToolsRunAsTheLoggedOnUserOrNotAtAll) {
    // Three accounts of one domain: ann, a teller and an administrator.
    const std::string ann = "S-1-5-21-1000-2000-3000-1001";
    const std::string teller = "S-1-5-21-1000-2000-3000-1002";
    const std::string bankAdmin = "S-1-5-21-1000-2000-3000-1005";
    struct Case {
        const char* name;
        // Changes the fresh machine into the case's situation.
        std::function<void(sim::Machine&)> shape;
        // Expected launch API, and the account both tools must run under.
        const char* api;  // null: not started
        std::string user;
    };
    // With no change, the tools run through the token of the default desktop shell, which belongs
    // to ann. When the admin elevates over the teller's desktop, they run as the teller whose
    // shell it is, not as the admin. SYSTEM uses CreateProcessAsUserA with the console user, and
    // starts nothing with no user or session, or when the only shell is its own.
    const Case cases[] = {
        {"an administrator at the desktop", [](sim::Machine&) {}, "CreateProcessWithTokenW", ann},
        {"an administrator elevating over a teller's shoulder",
         [&](sim::Machine& m) {
             m.userSid = bankAdmin;
             m.RemoveShell();
             m.AddShell(teller);
         },
         "CreateProcessWithTokenW", teller},
        {"an administrator's run with no desktop shell", [](sim::Machine& m) { m.RemoveShell(); },
         nullptr, ""},
        {"SYSTEM with a teller at the console",
         [&](sim::Machine& m) {
             m.userSid = "S-1-5-18";
             m.RemoveShell();
             m.consoleUserSid = teller;
         },
         "CreateProcessAsUserA", teller},
        {"SYSTEM with nobody logged on",
         [](sim::Machine& m) {
             m.userSid = "S-1-5-18";
             m.RemoveShell();
             m.consoleUserSid.clear();
         },
         nullptr, ""},
        {"SYSTEM with no console session",
         [&](sim::Machine& m) {
             m.userSid = "S-1-5-18";
             m.consoleSession = 0xFFFFFFFF;
         },
         nullptr, ""},
        {"SYSTEM whose desktop shell is SYSTEM's own",
         [](sim::Machine& m) {
             m.userSid = "S-1-5-18";
             m.RemoveShell();
             m.AddShell("S-1-5-18");
             m.consoleUserSid = "S-1-5-18";
         },
         nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new machine so no launches, log lines or registry values carry over
        // from the case before.
        NewMachine();
        // The log is opened so its lines reach machine.logLines, where the not-started message is
        // looked for.
        setup_log::Begin("", "C:\\Temp\\", "tools");
        c.shape(machine);

        StartTools(setup_test::ListOf(Facts()));
        // Finish runs before the log is reset, so anything the pending work logs is captured.
        side_work::Finish();
        setup_log::Reset();

        if (!c.api) {
            EXPECT_TRUE(machine.launches.empty());
            // A skipped start must leave a log line with both phrases.
            EXPECT_NE(std::find_if(machine.logLines.begin(), machine.logLines.end(),
                                   [](const std::string& line) {
                                       return line.find("not started: ") != std::string::npos &&
                                              line.find("next log-on") != std::string::npos;
                                   }),
                      machine.logLines.end());
        } else {
            ASSERT_EQ(machine.launches.size(), 2u);
            for (const sim::Launch& launch : machine.launches) {
                EXPECT_EQ(launch.api, c.api);
                EXPECT_EQ(launch.user, c.user);
            }
        }
        // Either way they start at the next log-on.
        EXPECT_NE(machine.FindValue(HKEY_LOCAL_MACHINE, kRunKeyPath, "TLKUsbKeyTools.exe"),
                  nullptr);
    }
}

TEST_F(ProgramFolderTest, MissingRunKeyIsNotCreatedAndIsReported) {
    // The Run key is removed from under CurrentVersion before the tools start.
    machine.FindKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion")
        ->subkeys.erase("Run");

    StartTools(setup_test::ListOf(Facts()));

    // Both tools are still launched, but the entries are not written: the missing key is not
    // created, and the failure is counted.
    EXPECT_EQ(machine.launches.size(), 2u);
    EXPECT_FALSE(machine.KeyExists(HKEY_LOCAL_MACHINE, kRunKeyPath));
    EXPECT_GT(run_outcome::FailureCount(), 0);
}

}  // namespace
