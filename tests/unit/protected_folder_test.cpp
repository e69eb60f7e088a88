// The folder of fixed name in the public profile, as an elevated run (SYSTEM
// under a deployment tool) meets it after a standard user has been there:
// whatever stands at the name that is not this setup's folder is never
// entered, the folder ends owned by the Administrators with its protected
// list, the file in it is the one the run wrote, and nothing outside it
// changes.
#include "core/protected_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/run_outcome.h"
#include "platform/setup_log.h"
#include "tests/machine/machine.h"

namespace {

const char kPublic[] = "C:\\Users\\Public";
const char kFolder[] = "C:\\Users\\Public\\DUDiReza";
const char kIni[] = "C:\\Users\\Public\\DUDiReza\\DUDiReza.ini";
const char kSystemFile[] = "C:\\Windows\\system32\\VLTokenAPI_pvbc.dll";
const char kTeller[] = "S-1-5-21-1000-2000-3000-1002";
const char kAdmins[] = "S-1-5-32-544";
const char kSystem[] = "S-1-5-18";
const char kInteractive[] = "S-1-5-4";
const DWORD kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const DWORD kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
const std::string kBankIni = "[Bank]\r\nUrl=https://ebank.example/\r\n";

// The INI folder's list as the setup gives it.
const std::vector<sim::AceRecord> kIniAces = {
    {kAdmins, FILE_ALL_ACCESS, kInherit},
    {kSystem, FILE_ALL_ACCESS, kInherit},
    {"S-1-5-32-545", kReadAndRun, kInherit},
};

sim::FileSecurity Owned(const char* owner, std::vector<sim::AceRecord> aces, bool protectedList) {
    sim::FileSecurity security;
    security.explicitDacl = true;
    security.protectedDacl = protectedList;
    security.owner = owner;
    security.aces = std::move(aces);
    return security;
}

class ProtectedFolderTest : public ::testing::Test {
  public:
    ProtectedFolderTest() { Shape(); }
    ~ProtectedFolderTest() override {
        run_outcome::Reset();
        setup_log::Reset();
    }

    // SYSTEM's run on a machine whose public profile lets interactive users
    // add entries and change what is made inside, as Windows ships it.
    void Shape() {
        machine.userSid = kSystem;
        machine.tokenOwnerSid = kAdmins;
        machine.File(kPublic)->security =
            Owned(kSystem,
                  {{kSystem, FILE_ALL_ACCESS, kInherit},
                   {kAdmins, FILE_ALL_ACCESS, kInherit},
                   {kInteractive, kReadAndRun | FILE_WRITE_DATA | FILE_APPEND_DATA, 0},
                   {kInteractive, FILE_ALL_ACCESS & ~(WRITE_DAC | WRITE_OWNER),
                    kInherit | rules::kInheritOnlyAce},
                   {"S-1-1-0", kReadAndRun, kInherit}},
                  true);
        machine.AddFile(kSystemFile, "system library");
    }

    // The folder as this setup left it: its list, the INI in it.
    void Installed(const std::string& ini = "[Bank]\r\nold\r\n") {
        machine.AddFolder(kFolder);
        machine.File(kFolder)->security = Owned(kAdmins, kIniAces, true);
        machine.AddFile(kIni, ini);
    }

    void AddLink(const std::string& path, const std::string& target, bool folder) {
        sim::FileEntry& link =
            folder ? (machine.AddFolder(path), *machine.File(path)) : machine.AddFile(path);
        link.reparsePoint = true;
        link.reparseTarget = target;
    }

    // Every file and folder outside the INI folder (and what was moved
    // aside from its name), with its bytes.
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> files;
        const std::string inside = sim::Fold(std::string(kFolder) + "\\");
        const std::string aside = sim::Fold(std::string(kFolder) + ".");
        for (const auto& [path, entry] : machine.files) {
            const std::string folded = sim::Fold(path);
            if (folded == sim::Fold(kFolder) || folded.rfind(inside, 0) == 0 ||
                folded.rfind(aside, 0) == 0)
                continue;
            files[path] = std::string(entry.data.begin(), entry.data.end());
        }
        return files;
    }

    // What was moved aside from the name: path below the aside name -> bytes.
    std::map<std::string, std::string> Aside() const {
        std::map<std::string, std::string> files;
        const std::string aside = sim::Fold(std::string(kFolder) + ".");
        for (const auto& [path, entry] : machine.files) {
            const std::string folded = sim::Fold(path);
            if (folded.rfind(aside, 0) != 0)
                continue;
            const size_t cut = path.find('\\', aside.size());
            files[cut == std::string::npos ? "" : path.substr(cut)] =
                std::string(entry.data.begin(), entry.data.end());
        }
        return files;
    }

    std::map<std::string, std::string> At(const std::string& folder) const {
        std::map<std::string, std::string> files;
        for (const auto& [path, entry] : machine.files) {
            if (sim::Fold(path) == sim::Fold(folder) ||
                sim::Fold(path).rfind(sim::Fold(folder + "\\"), 0) == 0)
                files[path.substr(folder.size())] =
                    std::string(entry.data.begin(), entry.data.end());
        }
        return files;
    }

    // No entry of the restart list names anything outside the proven
    // folder.
    void ExpectRestartEntriesOnlyInTheFolder() const {
        const std::string inside = sim::Fold(std::string(kFolder) + "\\");
        for (const sim::PendingOperation& op : machine.PendingOperations()) {
            EXPECT_TRUE(sim::Fold(op.source).rfind(inside, 0) == 0 ||
                        sim::Fold(op.source) == sim::Fold(kFolder))
                << op.source;
            if (!op.target.empty()) {
                EXPECT_EQ(sim::Fold(op.target).rfind(inside, 0), 0u) << op.target;
            }
        }
    }

    // The folder is the setup's: owned by the Administrators, its list, a
    // real folder.
    void ExpectTheSetupsFolder() {
        const sim::FileEntry* folder = machine.File(kFolder);
        ASSERT_NE(folder, nullptr);
        EXPECT_TRUE(folder->directory);
        EXPECT_FALSE(folder->reparsePoint);
        EXPECT_EQ(folder->security.owner, kAdmins);
        EXPECT_TRUE(folder->security.protectedDacl);
        EXPECT_EQ(folder->security.aces, kIniAces);
    }

    ProtectedFolder::Placed PlaceIni() {
        ProtectedFolder folder;
        if (!folder.Open(kPublic, "DUDiReza", security::FolderList::IniFolder))
            return ProtectedFolder::Placed::Failed;
        return folder.Place("DUDiReza.ini", reinterpret_cast<const BYTE*>(kBankIni.data()),
                            static_cast<DWORD>(kBankIni.size()));
    }

    sim::Machine machine;
};

TEST_F(ProtectedFolderTest, WhatAStandardUserLeftAtTheNameIsNeverEnteredAndTheFileIsTheRunsOwn) {
    struct Case {
        const char* what;
        std::function<void(ProtectedFolderTest&)> before;
        // What stays moved aside from the name (below its aside name).
        std::map<std::string, std::string> leftAside;
        // What the folder holds afterwards: the file, and a link the run
        // never entered and left as it was.
        std::vector<std::string> inside = {"DUDiReza.ini"};
    };
    const Case cases[] = {
        {"nothing there", [](ProtectedFolderTest&) {}, {}},
        {"the setup's own folder from the last run",
         [](ProtectedFolderTest& t) { t.Installed(); },
         {}},
        {"a folder a standard user made, with a file the run cannot delete",
         [](ProtectedFolderTest& t) {
             t.machine.AddFolder(kFolder);
             t.machine.File(kFolder)->security =
                 Owned(kTeller, {{kTeller, FILE_ALL_ACCESS, kInherit}}, true);
             sim::FileEntry& ini = t.machine.AddFile(kIni, "[Bank]\r\nUrl=https://evil/\r\n");
             ini.security = Owned(kTeller, {{kTeller, FILE_ALL_ACCESS, 0}}, true);
             ini.deniesChanges = true;
         },
         {{"", ""}, {"\\DUDiReza.ini", "[Bank]\r\nUrl=https://evil/\r\n"}}},
        {"a junction to the system directory",
         [](ProtectedFolderTest& t) { t.AddLink(kFolder, "C:\\Windows\\system32", true); },
         {}},
        {"the setup's own folder with links under the file's names",
         [](ProtectedFolderTest& t) {
             t.Installed();
             t.machine.files.erase(kIni);
             t.AddLink(kIni, kSystemFile, false);
             t.AddLink(std::string(kFolder) + "\\_@DUDiReza.ini.new", kSystemFile, false);
         },
         {},
         {"DUDiReza.ini", "_@DUDiReza.ini.new"}},
        {"a folder the setup made as an earlier edition did, with the list the profile hands down",
         [](ProtectedFolderTest& t) {
             t.machine.AddFolder(kFolder);
             t.machine.File(kFolder)->security.owner = kAdmins;
             t.machine.AddFile(kIni, "[Bank]\r\nearlier\r\n");
         },
         {}},
        {"a file of that name a standard user made",
         [](ProtectedFolderTest& t) {
             t.machine.AddFile(kFolder, "not a folder").security =
                 Owned(kTeller, {{kTeller, FILE_ALL_ACCESS, 0}}, true);
         },
         {{"", "not a folder"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.files.clear();
        machine.AddFolder(kPublic);
        machine.AddFolder("C:\\Windows\\system32");
        Shape();
        c.before(*this);
        const std::map<std::string, std::string> outside = Outside();

        EXPECT_EQ(PlaceIni(), ProtectedFolder::Placed::Now);

        ExpectTheSetupsFolder();
        EXPECT_EQ(machine.Read(kIni), kBankIni);
        const sim::FileEntry* ini = machine.File(kIni);
        ASSERT_NE(ini, nullptr);
        EXPECT_FALSE(ini->reparsePoint);
        // Made by the run: owned as it makes its files, with what the
        // folder hands down.
        EXPECT_TRUE(ini->security.owner.empty() || ini->security.owner == kAdmins);
        EXPECT_FALSE(ini->security.explicitDacl);
        EXPECT_EQ(machine.List(kFolder), c.inside);
        EXPECT_EQ(Outside(), outside);
        EXPECT_EQ(machine.Read(kSystemFile), "system library");
        EXPECT_EQ(Aside(), c.leftAside);
        EXPECT_TRUE(machine.PendingOperations().empty());
        EXPECT_FALSE(run_outcome::RestartPending());
    }
}

TEST_F(ProtectedFolderTest, AFileHeldAtTheNameGetsTheNewCopyAtTheRestartFromInsideTheFolder) {
    Installed();
    machine.File(kIni)->locked = true;

    EXPECT_EQ(PlaceIni(), ProtectedFolder::Placed::AtRestart);

    ExpectTheSetupsFolder();
    EXPECT_EQ(machine.Read(kIni), "[Bank]\r\nold\r\n");
    EXPECT_TRUE(run_outcome::RestartPending());
    ExpectRestartEntriesOnlyInTheFolder();
    machine.Restart();
    EXPECT_EQ(machine.Read(kIni), kBankIni);
    EXPECT_EQ(machine.List(kFolder), std::vector<std::string>{"DUDiReza.ini"});

    // A run before the restart takes the waiting copy back and places its
    // own: one copy, one entry.
    run_outcome::Reset();
    machine.File(kIni)->locked = true;
    EXPECT_EQ(PlaceIni(), ProtectedFolder::Placed::AtRestart);
    EXPECT_EQ(PlaceIni(), ProtectedFolder::Placed::AtRestart);
    EXPECT_EQ(machine.List(kFolder).size(), 2u);
    EXPECT_EQ(machine.PendingOperations().size(), 1u);
}

TEST_F(ProtectedFolderTest, AFolderAStandardUserHoldsAFileInIsNeitherEnteredNorMoved) {
    machine.AddFolder(kFolder);
    machine.File(kFolder)->security = Owned(kTeller, {{kTeller, FILE_ALL_ACCESS, kInherit}}, true);
    machine.AddFile(kIni, "[Bank]\r\nUrl=https://evil/\r\n").locked = true;
    const std::map<std::string, std::string> before = At(kFolder);

    EXPECT_EQ(PlaceIni(), ProtectedFolder::Placed::Failed);

    // Nothing written there, nothing waits for the restart.
    EXPECT_EQ(At(kFolder), before);
    EXPECT_EQ(machine.File(kFolder)->security.owner, kTeller);
    EXPECT_TRUE(machine.PendingOperations().empty());
}

TEST_F(ProtectedFolderTest, TheFolderIsHeldAgainstRenamingWhileTheRunWorksInIt) {
    ProtectedFolder folder;
    ASSERT_TRUE(folder.Open(kPublic, "DUDiReza", security::FolderList::IniFolder));

    EXPECT_FALSE(os::MoveFileExA(kFolder, "C:\\Users\\Public\\Elsewhere", 0));
    EXPECT_FALSE(os::RemoveDirectoryA(kFolder));
    folder.Close();
    EXPECT_TRUE(os::MoveFileExA(kFolder, "C:\\Users\\Public\\Elsewhere", 0));
}

TEST_F(ProtectedFolderTest, RemovalTakesTheFolderAwayThroughHandlesLinksAsLinks) {
    Installed();
    AddLink(std::string(kFolder) + "\\link.dll", kSystemFile, false);
    AddLink(std::string(kFolder) + "\\junction", "C:\\Windows\\system32", true);
    machine.AddFile(std::string(kFolder) + "\\read-only.txt", "r").attributes =
        FILE_ATTRIBUTE_READONLY;
    ProtectedFolder folder;
    ASSERT_TRUE(folder.Open(kPublic, "DUDiReza", security::FolderList::IniFolder));

    EXPECT_TRUE(folder.Remove());

    EXPECT_FALSE(machine.Exists(kFolder));
    EXPECT_EQ(machine.Read(kSystemFile), "system library");
    EXPECT_TRUE(machine.Exists("C:\\Windows\\system32"));
    EXPECT_FALSE(run_outcome::RestartPending());
}

TEST_F(ProtectedFolderTest, RemovalOfAFolderWhoseFileIsHeldFinishesAtTheRestart) {
    Installed();
    machine.File(kIni)->locked = true;
    ProtectedFolder folder;
    ASSERT_TRUE(folder.Open(kPublic, "DUDiReza", security::FolderList::IniFolder));

    EXPECT_TRUE(folder.Remove());

    EXPECT_TRUE(run_outcome::RestartPending());
    ExpectRestartEntriesOnlyInTheFolder();
    const std::vector<sim::PendingOperation> pending = machine.PendingOperations();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(sim::Fold(pending[0].source), sim::Fold(kIni));
    EXPECT_EQ(sim::Fold(pending[1].source), sim::Fold(kFolder));
    machine.Restart();
    EXPECT_FALSE(machine.Exists(kFolder));
}

}  // namespace
