// The list of what an installation places, built from facts and places a
// test makes up, without a machine: every item where the run's Windows has
// it, with the language's names, the folder rule it is placed by and what a
// removal does with it; and the removal as the installation's inverse by
// construction.
#include "product/item_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "install/places.h"
#include "product/manifest.h"
#include "product/names.h"
#include "tests/unit/machine_state.h"
#include "tests/unit/setup_fixture.h"

namespace {

using os::View;
using product::FileItem;
using product::ItemList;
using product::Part;
using product::Reach;
using product::Removal;
using setup_test::Encode;

const char kSystem[] = "C:\\Windows\\system32\\";

SetupState FactsOf(bool sixtyFourBit, UiLanguage language) {
    SetupState facts;
    facts.is64BitWindows = sixtyFourBit;
    facts.language = language;
    return facts;
}

product::Places Places(bool sixtyFourBit) {
    product::Places places;
    places.systemDirectory = kSystem;
    places.programFiles = sixtyFourBit ? "C:\\Program Files (x86)" : "C:\\Program Files";
    if (sixtyFourBit)
        places.nativeProgramFiles = "C:\\Program Files";
    places.commonPrograms = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    places.commonDesktop = "C:\\Users\\Public\\Desktop";
    places.publicProfile = std::string("C:\\Users\\Public\\");
    places.firefox = {{"C:\\Program Files\\Mozilla Firefox", true},
                      {"D:\\Firefox", true},
                      {"C:\\Program Files (x86)\\Old Firefox", false}};
    return places;
}

const FileItem* FileAt(const ItemList& list, const std::string& path, View view) {
    for (const FileItem& file : list.files) {
        if (file.path == path && file.view == view)
            return &file;
    }
    return nullptr;
}

std::string ValueData(const ItemList& list, const std::string& key, const char* name) {
    for (const product::ValueItem& value : list.values) {
        if (value.key == key && value.name == name)
            return value.data;
    }
    return "<missing>";
}

struct KindCase {
    const char* name;
    bool sixtyFourBit;
    UiLanguage language;
    const char* charset;  // iconv's name of the language's code page
    const char* programFolder;
    // The product's title (the Start-menu folder and the desktop
    // shortcut), the key tool's and the uninstaller's shortcut names (UTF-8).
    const char* title;
    const char* keyToolLink;
    const char* uninstallLink;
};

const KindCase kKinds[] = {
    {"32-bit English", false, UiLanguage::English, "CP1252", "C:\\Program Files\\DUDireza\\",
     "RUZadevo Dur Azavozo Rozu - ES(VL)", "Key Manager.lnk", "Uninstall.lnk"},
    {"64-bit English", true, UiLanguage::English, "CP1252", "C:\\Program Files (x86)\\DUDireza\\",
     "RUZadevo Dur Azavozo Rozu - ES(VL)", "Key Manager.lnk", "Uninstall.lnk"},
    {"32-bit Simplified Chinese", false, UiLanguage::SimplifiedChinese, "GBK",
     "C:\\Program Files\\DUDireza\\", "澜川银行Key符管理工具-zuz(衡川)", "Key符管理.lnk",
     "卸载.lnk"},
    {"64-bit Simplified Chinese", true, UiLanguage::SimplifiedChinese, "GBK",
     "C:\\Program Files (x86)\\DUDireza\\", "澜川银行Key符管理工具-zuz(衡川)", "Key符管理.lnk",
     "卸载.lnk"},
    {"32-bit Traditional Chinese", false, UiLanguage::TraditionalChinese, "BIG5",
     "C:\\Program Files\\DUDireza\\", "瀾川銀行Key符管理工具-rez(衡川)", "Key符管理.lnk",
     "卸載.lnk"},
    {"64-bit Traditional Chinese", true, UiLanguage::TraditionalChinese, "BIG5",
     "C:\\Program Files (x86)\\DUDireza\\", "瀾川銀行Key符管理工具-rez(衡川)", "Key符管理.lnk",
     "卸載.lnk"},
};

TEST(ItemListTest, EachItemLiesWhereTheWindowsKindAndLanguagePutIt) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        const ItemList list =
            product::Describe(FactsOf(c.sixtyFourBit, c.language), Places(c.sixtyFourBit));
        EXPECT_EQ(list.programFolder, c.programFolder);

        // The system sets in their directory of their view, the program
        // folder's tools and uninstaller, the INI file and the preference
        // file of each Firefox with a preference folder.
        const size_t systemFiles = c.sixtyFourBit ? 11 + 2 + 10 + 2 : 11 + 2;
        EXPECT_EQ(list.files.size(), systemFiles + 6 + 1 + 1 + 2);
        EXPECT_EQ(list.FilesOf(Part::SystemFiles).size(), c.sixtyFourBit ? 21u : 11u);
        EXPECT_EQ(list.FilesOf(Part::ComServers).size(), c.sixtyFourBit ? 4u : 2u);
        EXPECT_NE(FileAt(list, std::string(kSystem) + "VLCSP_pvbc.dll", View::k32), nullptr);
        EXPECT_EQ(FileAt(list, std::string(kSystem) + "VLCSP_pvbc_64.dll", View::k64) != nullptr,
                  c.sixtyFourBit);
        // The configuration file stands in both system directories.
        EXPECT_EQ(FileAt(list, std::string(kSystem) + "VLPKCS11_pvbc.CFG", View::k64) != nullptr,
                  c.sixtyFourBit);
        const FileItem* uninstaller =
            FileAt(list, std::string(c.programFolder) + "Uninstall.exe", View::k32);
        ASSERT_NE(uninstaller, nullptr);
        EXPECT_TRUE(uninstaller->ownImage);
        const FileItem* ini = FileAt(list, "C:\\Users\\Public\\DUDiReza\\DUDiReza.ini", View::k32);
        ASSERT_NE(ini, nullptr);
        EXPECT_EQ(ini->blob, 151);
        EXPECT_EQ(ini->staged, "DUDiReza.ini");

        // The shortcuts: two in the Start-menu folder of the title, one on
        // the desktop, each to its program in the program folder.
        ASSERT_EQ(list.shortcuts.size(), 3u);
        const std::string programs = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
        const std::string title = Encode(c.title, c.charset);
        EXPECT_EQ(ValueData(list, product::kUninstallKeyPath, "DisplayName"), title);
        EXPECT_EQ(list.shortcuts[0].link,
                  programs + title + "\\" + Encode(c.keyToolLink, c.charset));
        EXPECT_EQ(list.shortcuts[1].link,
                  programs + title + "\\" + Encode(c.uninstallLink, c.charset));
        EXPECT_EQ(list.shortcuts[2].link, "C:\\Users\\Public\\Desktop\\" + title + ".lnk");
        EXPECT_EQ(list.shortcuts[2].relativeName, "\\" + title + ".lnk");
        EXPECT_EQ(list.shortcuts[1].target, std::string(c.programFolder) + "Uninstall.exe");
        EXPECT_EQ(list.shortcuts[1].iconIndex, 1);
        EXPECT_EQ(list.shortcuts[0].folder,
                  std::string(c.programFolder).substr(0, std::strlen(c.programFolder) - 1));

        // The provider keys and the COM servers' registrations in each view
        // of the Windows kind, the 64-bit ones naming the 64-bit libraries.
        size_t providerKeys64 = 0;
        for (const product::KeyItem& key : list.keys) {
            if (key.part == Part::Providers && key.view == View::k64)
                ++providerKeys64;
        }
        EXPECT_EQ(providerKeys64, c.sixtyFourBit ? 3u : 0u);
        for (const product::ValueItem& value : list.values) {
            if (value.part == Part::Providers && value.name == "Image Path") {
                EXPECT_EQ(value.data.find("_64.dll") != std::string::npos, value.view == View::k64)
                    << value.data;
            }
        }
        EXPECT_EQ(list.ValuesOf(Part::ComRegistration).size(), c.sixtyFourBit ? 4u : 2u);
    }
}

TEST(ItemListTest, FilesAUserCanReachAreMarked) {
    struct Case {
        const char* name;
        bool sixtyFourBit;
        std::string path;
        Reach reach;
    };
    const Case cases[] = {
        {"a system library", false, std::string(kSystem) + "VLCSP_pvbc.dll", Reach::Administrators},
        {"a tool", false, "C:\\Program Files\\DUDireza\\TLKUsbKeyTools.exe", Reach::Administrators},
        {"the INI file in the public profile", false, "C:\\Users\\Public\\DUDiReza\\DUDiReza.ini",
         Reach::Users},
        {"a Firefox below the program files folder", false,
         "C:\\Program Files\\Mozilla Firefox\\defaults\\pref\\npkeywarden.dll_plugins.js",
         Reach::Administrators},
        {"a Firefox below the 64-bit program files folder", true,
         "C:\\Program Files\\Mozilla Firefox\\defaults\\pref\\npkeywarden.dll_plugins.js",
         Reach::Administrators},
        {"a Firefox of its own folder", true,
         "D:\\Firefox\\defaults\\pref\\npkeywarden.dll_plugins.js", Reach::Users},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ItemList list =
            product::Describe(FactsOf(c.sixtyFourBit, UiLanguage::English), Places(c.sixtyFourBit));
        const FileItem* file = FileAt(list, c.path, View::k32);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->reach, c.reach);
    }
    // A Firefox without a preference folder gets none: none is made for it.
    const ItemList list = product::Describe(FactsOf(false, UiLanguage::English), Places(false));
    for (const FileItem& file : list.files)
        EXPECT_EQ(file.path.find("Old Firefox"), std::string::npos);
    EXPECT_EQ(list.FilesOf(Part::FirefoxPreferences).size(), 2u);
}

// What a removal keeps is exactly the browser plug-in (library, keys,
// preference files) and the COM servers with their registration; every
// other item goes by itself, with its folder or with its key, and the
// folder or key it goes with goes itself.
TEST(ItemListTest, TheRemovalTakesAwayEveryItemButTheDesignedOnes) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        const ItemList list =
            product::Describe(FactsOf(c.sixtyFourBit, c.language), Places(c.sixtyFourBit));
        auto removedFolder = [&list](const std::string& path) {
            const std::string parent = path.substr(0, path.rfind('\\'));
            for (const product::FolderItem& folder : list.folders) {
                if (folder.path == parent && folder.removal != Removal::Keep &&
                    folder.removal != Removal::WithFolder)
                    return true;
            }
            return false;
        };
        auto removedKey = [&list](const std::string& path, View view) {
            for (const product::KeyItem& key : list.keys) {
                if (key.path == path && key.view == view)
                    return key.removal == Removal::Delete || key.removal == Removal::DeleteLast;
            }
            return false;
        };
        std::set<std::string> kept;
        for (const FileItem& file : list.files) {
            if (file.removal == Removal::Keep) {
                kept.insert(file.path.substr(file.path.rfind('\\') + 1));
            } else if (file.removal == Removal::WithFolder) {
                EXPECT_TRUE(removedFolder(file.path)) << file.path;
            } else {
                EXPECT_EQ(file.removal, Removal::Delete) << file.path;
            }
        }
        std::set<std::string> expectedKept = {"npkeywarden.dll", "KeyWarden.dll", "DUDiRezaCom.dll",
                                              "npkeywarden.dll_plugins.js"};
        if (c.sixtyFourBit)
            expectedKept.insert({"KeyWarden_64.dll", "DUDiRezaCom_64.dll"});
        EXPECT_EQ(kept, expectedKept);
        for (const product::ShortcutItem& link : list.shortcuts) {
            if (link.removal == Removal::WithFolder) {
                EXPECT_TRUE(removedFolder(link.link)) << link.link;
            } else {
                EXPECT_EQ(link.removal, Removal::Delete) << link.link;
            }
        }
        for (const product::ValueItem& value : list.values) {
            const bool keep =
                value.part == Part::BrowserPlugin || value.part == Part::ComRegistration;
            EXPECT_EQ(value.removal == Removal::Keep, keep) << value.key << "\\" << value.name;
            if (value.removal == Removal::WithKey) {
                EXPECT_TRUE(removedKey(value.key, value.view)) << value.key;
            }
            // A value that goes by itself lies in a key of the machine's.
            if (value.removal == Removal::Delete) {
                EXPECT_EQ(value.key, product::kRunKeyPath);
            }
        }
        // The uninstall entry and the program folder with the uninstaller,
        // which goes last, wait for the removal's last step.
        EXPECT_TRUE(removedKey(product::kUninstallKeyPath, View::k32));
        const product::FolderItem& programFolder = list.folders.front();
        EXPECT_EQ(programFolder.removal, Removal::DeleteLast);
        EXPECT_EQ(programFolder.lastEntry, "Uninstall.exe");
        EXPECT_EQ(programFolder.path + "\\", list.programFolder);
    }
}

TEST(ItemListTest, WhatTheMachineDoesNotSayIsLeftOut) {
    product::Places places = Places(false);
    places.publicProfile.reset();
    places.commonPrograms.clear();
    places.firefox.clear();
    const ItemList list = product::Describe(FactsOf(false, UiLanguage::English), places);

    // No INI file, no folder for it, no Start-menu folder to remove; the
    // shortcuts still name what the installation makes.
    EXPECT_TRUE(list.FilesOf(Part::ProfileIni).empty());
    EXPECT_TRUE(list.FilesOf(Part::FirefoxPreferences).empty());
    ASSERT_EQ(list.folders.size(), 1u);
    EXPECT_EQ(list.folders[0].part, Part::ProgramFolder);
    EXPECT_EQ(list.shortcuts.size(), 3u);
}

TEST(ItemListTest, TheUninstallCommandIsQuotedAsPathQuoteSpacesQuotesIt) {
    struct Case {
        std::string path;
        std::string command;
    };
    // The quotes and the closing zero fit in MAX_PATH characters up to a
    // path of 256 characters.
    const std::string longest = "C:\\" + std::string(247, 'p') + " x.exe";
    const std::string tooLong = "C:\\" + std::string(248, 'p') + " x.exe";
    ASSERT_EQ(longest.size(), 256u);
    const Case cases[] = {
        {"C:\\Program Files\\DUDireza\\Uninstall.exe",
         "\"C:\\Program Files\\DUDireza\\Uninstall.exe\""},
        {"C:\\Programs\\DUDireza\\Uninstall.exe", "C:\\Programs\\DUDireza\\Uninstall.exe"},
        {longest, "\"" + longest + "\""},
        {tooLong, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        EXPECT_EQ(product::UninstallCommand(c.path), c.command);
    }
}

// ---- The list walked on the simulated machine -------------------------------

// What a clean installation changes is exactly what the list says, and the
// removal that follows takes exactly that away but for what the list keeps:
// on both Windows kinds, in the three languages. Leftovers of other
// versions that stood before go with the direction that takes them.
class ListWalkTest : public setup_test::SetupTest {
  protected:
    // The path the machine keeps a file of the list under: a 32-bit file of
    // the system directory of 64-bit Windows lies in SysWOW64.
    std::string MachinePath(const std::string& path, View view) const {
        const std::string system = setup_test::kSystem;
        if (machine.is64BitWindows && view == View::k32 && path.rfind(system, 0) == 0)
            return setup_test::kSysWow + path.substr(system.size());
        return path;
    }
    std::string KeyPath(const std::string& key, View view) const {
        return sim::Fold("HKLM\\" + machine.ViewPath(HKEY_LOCAL_MACHINE, key, view));
    }
    // "+" for each item of the list, and for the keys of a key's path that
    // were not there before (`kept`: only what the removal keeps, and the
    // keys the installation made that only hold a removed one). The
    // folders of the list's files were there, or are items themselves.
    std::set<std::string> Made(const ItemList& list, const setup_test::MachineState& before,
                               bool kept) const {
        std::set<std::string> made;
        auto newKeys = [&made, &before](const std::string& path) {
            for (size_t cut = path.find('\\'); cut != std::string::npos;
                 cut = path.find('\\', cut + 1)) {
                const std::string parent = path.substr(0, cut);
                if (std::find(before.keys.begin(), before.keys.end(), parent) == before.keys.end())
                    made.insert("+" + parent);
            }
        };
        for (const product::FolderItem& folder : list.folders) {
            if (!kept || folder.removal == Removal::Keep)
                made.insert("+" + sim::Fold(folder.path));
        }
        for (const FileItem& file : list.files) {
            if (!kept || file.removal == Removal::Keep)
                made.insert("+" + sim::Fold(MachinePath(file.path, file.view)));
        }
        for (const product::ShortcutItem& link : list.shortcuts) {
            if (!kept || link.removal == Removal::Keep)
                made.insert("+" + sim::Fold(link.link));
        }
        for (const product::KeyItem& key : list.keys) {
            const std::string path = KeyPath(key.path, key.view);
            newKeys(path);
            if (!kept || key.removal == Removal::Keep)
                made.insert("+" + path);
        }
        for (const product::ValueItem& value : list.values) {
            if (!kept || value.removal == Removal::Keep)
                made.insert("+" + KeyPath(value.key, value.view) + "\n" + sim::Fold(value.name));
        }
        return made;
    }
    // The leftovers that stood before and that the direction takes away.
    std::set<std::string> TakenAway(const ItemList& list, const setup_test::MachineState& before,
                                    bool byRemoval) const {
        std::set<std::string> taken;
        for (const product::LeftoverItem& leftover : list.leftovers) {
            if (leftover.byRemoval != byRemoval)
                continue;
            const std::string path = sim::Fold(MachinePath(leftover.path, View::k32));
            if (leftover.kind == product::LeftoverItem::Kind::Value) {
                const std::string value =
                    KeyPath(leftover.path, View::k32) + "\n" + sim::Fold(leftover.name);
                if (before.values.count(value))
                    taken.insert("-" + value);
                continue;
            }
            for (const auto& [stood, file] : before.files) {
                if (stood == path || stood.rfind(path + "\\", 0) == 0)
                    taken.insert("-" + stood);
            }
        }
        return taken;
    }
    // What changed, but for the last-run record, each run's own.
    static std::set<std::string> Changes(const setup_test::MachineState& before,
                                         const setup_test::MachineState& after) {
        std::set<std::string> changes;
        for (const std::string& change : setup_test::Diff(before, after)) {
            if (change.find("\nLASTRUN") == std::string::npos)
                changes.insert(change);
        }
        return changes;
    }
};

std::string Shown(const std::set<std::string>& changes) {
    std::string text;
    for (std::string change : changes) {
        std::replace(change.begin(), change.end(), '\n', '|');
        text += "\n  " + change;
    }
    return text;
}

std::set<std::string> Without(std::set<std::string> all, const std::set<std::string>& some) {
    for (const std::string& one : some)
        all.erase(one);
    return all;
}

TEST_F(ListWalkTest, AnInstallationMakesExactlyTheListAndTheRemovalTakesItAway) {
    const struct {
        LANGID langId;
        UiLanguage language;
    } languages[] = {{0x0409, UiLanguage::English},
                     {0x0804, UiLanguage::SimplifiedChinese},
                     {0x0404, UiLanguage::TraditionalChinese}};
    for (const bool sixtyFourBit : {false, true}) {
        for (const auto& language : languages) {
            SCOPED_TRACE(std::string(sixtyFourBit ? "64-bit " : "32-bit ") +
                         std::to_string(language.langId));
            NewMachine();
            if (sixtyFourBit)
                machine.Make64Bit();
            machine.langId = language.langId;
            setup_test::SimulateRegistrationServers(machine);
            // A Firefox with its preference folder, and what earlier versions
            // left: their program folder, a log-on value, a library.
            machine.SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla\\Mozilla Firefox\\60.0\\Main",
                              "Install Directory", "D:\\Firefox");
            machine.AddFolder("D:\\Firefox\\defaults\\pref");
            const std::string programFiles = machine.shellFolders[CSIDL_PROGRAM_FILES];
            machine.AddFile(programFiles + "\\DUDireza4.0\\TLKUsbKeyTools4_0.exe", "MZ 4.0");
            machine.SetString(HKEY_LOCAL_MACHINE, product::kRunKeyPath,
                              product::kFormerKeyToolRunValue, "C:\\x.exe");
            machine.AddFile(std::string(sixtyFourBit ? setup_test::kSysWow : setup_test::kSystem) +
                                "EkeyResv3T_pvbc.dll",
                            "MZ legacy");
            const setup_test::MachineState before = setup_test::StateOf(machine);
            const SetupState facts = FactsOf(sixtyFourBit, language.language);
            const ItemList list = product::Describe(facts, ReadPlaces(facts));

            ASSERT_EQ(RunSilent("C:\\Downloads\\setup.exe", L"setup.exe /FullSilent"), 0);
            side_work::Finish();

            const setup_test::MachineState installed = setup_test::StateOf(machine);
            std::set<std::string> expected = Made(list, before, false);
            for (const std::string& gone : TakenAway(list, before, false))
                expected.insert(gone);
            const std::set<std::string> changes = Changes(before, installed);
            EXPECT_EQ(changes, expected)
                << "made beyond the list:" << Shown(Without(changes, expected))
                << "\nin the list, not made:" << Shown(Without(expected, changes));

            // The removal, by the uninstaller the installation placed, and
            // the restart that takes what it left for it.
            ASSERT_EQ(
                RunSilent(list.programFolder + product::kUninstaller, L"Uninstall.exe /FullSilent"),
                0);
            side_work::Finish();
            machine.Restart();

            std::set<std::string> left = Made(list, before, true);
            for (const std::string& gone : TakenAway(list, before, false))
                left.insert(gone);
            for (const std::string& gone : TakenAway(list, before, true))
                left.insert(gone);
            const std::set<std::string> remaining = Changes(before, setup_test::StateOf(machine));
            EXPECT_EQ(remaining, left)
                << "left beyond what the list keeps:" << Shown(Without(remaining, left))
                << "\nkept by the list, not there:" << Shown(Without(left, remaining));
        }
    }
}

}  // namespace
