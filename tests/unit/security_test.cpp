// Reading an access list as Windows applies it: who besides the
// Administrators, SYSTEM and TrustedInstaller may change a file or folder or
// what is made inside it, and whether a folder carries exactly the list this
// setup gives it.
#include "core/security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scoped.h"
#include "tests/machine/machine.h"

namespace {

using security::Access;
using security::FolderList;
using security::Sid;

// Inheritance flags and access masks used in the entries below; an entry with no flags applies
// only to the object itself and is not handed down.
const uint8_t kOI = rules::kObjectInheritAce;
const uint8_t kCI = rules::kContainerInheritAce;
const uint8_t kIO = rules::kInheritOnlyAce;
const uint8_t kInherited = rules::kInheritedAce;
// Reading and running only; the cases treat this as a right that does not let its holder change
// anything.
const DWORD kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
const DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// Builds a SID in Windows' binary layout from its text: revision 1, the sub-authority count, a
// six-byte big-endian authority held only in the last byte, then each sub-authority as four
// little-endian bytes. For example, "S-1-5-18" gives {1, 1, 0,0,0,0,0, 5, 18,0,0,0}.
Sid SidOf(const std::string& text) {
    // "S-1-<authority>-<sub>..."
    std::vector<DWORD> parts;
    // Starting the search at index 2 skips "S-" and lands on the dash after the revision; stoull
    // stops at the next dash, so only the authority is read.
    size_t at = text.find('-', 2);
    const unsigned long long authority = std::stoull(text.substr(at + 1));
    // Each later dash starts one sub-authority; the values above 2^31 in kTrustedInstaller still
    // fit in a DWORD.
    for (at = text.find('-', at + 1); at != std::string::npos; at = text.find('-', at + 1))
        parts.push_back(static_cast<DWORD>(std::stoul(text.substr(at + 1))));
    Sid sid = {1, static_cast<BYTE>(parts.size()), 0, 0, 0, 0, 0, static_cast<BYTE>(authority)};
    for (DWORD part : parts) {
        for (int i = 0; i < 4; ++i)
            sid.push_back(static_cast<BYTE>(part >> (8 * i)));
    }
    return sid;
}

const char kAdmins[] = "S-1-5-32-544";
const char kSystem[] = "S-1-5-18";
const char kUsers[] = "S-1-5-32-545";
const char kInteractive[] = "S-1-5-4";
const char kEveryone[] = "S-1-1-0";
const char kCreatorOwner[] = "S-1-3-0";
// These two account SIDs differ only in their last sub-authority, so a check that compares only
// part of a SID would confuse them.
const char kTeller[] = "S-1-5-21-1000-2000-3000-1002";
const char kAnn[] = "S-1-5-21-1000-2000-3000-1001";
const char kTrustedInstaller[] = "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// With the default flags the entry covers the folder itself but nothing made inside it.
rules::AceEntry Allow(const char* sid, DWORD mask, uint8_t flags = 0) {
    return {rules::kAccessAllowedAce, flags, mask, SidOf(sid)};
}

// Marks the list as present, which the no-list case and the "no list" change below rely on to
// differ from.
Access ListOf(const char* owner, std::vector<rules::AceEntry> entries, bool protectedList = false) {
    Access access;
    access.owner = SidOf(owner);
    access.listPresent = true;
    access.listProtected = protectedList;
    access.entries = std::move(entries);
    return access;
}

// Compares SIDs as text so that an expectation reads like the constants above and a failure prints
// readable SIDs.
std::vector<std::string> Texts(const std::vector<Sid>& sids) {
    std::vector<std::string> texts;
    for (const Sid& sid : sids)
        texts.push_back(security::SidText(sid));
    return texts;
}

// Also checks SidOf itself: it must produce the same bytes as the library's own SIDs, or every
// comparison below would be meaningless.
TEST(SecurityListTest, TheSidsTheAnalysisTrustsAreWindowsOwn) {
    EXPECT_EQ(security::AdministratorsSid(), SidOf(kAdmins));
    EXPECT_EQ(security::SystemSid(), SidOf(kSystem));
    EXPECT_EQ(security::UsersSid(), SidOf(kUsers));
    EXPECT_EQ(security::TrustedInstallerSid(), SidOf(kTrustedInstaller));
}

TEST(SecurityListTest, WhoBesidesTheAdministratorsMayChangeAFolderOrWhatIsMadeInside) {
    struct Case {
        const char* what;
        Access access;
        std::vector<std::string> object;
        std::vector<std::string> inside;
        bool unknown;
    };
    const std::vector<rules::AceEntry> adminsAndSystem = {
        Allow(kAdmins, FILE_ALL_ACCESS, kOI | kCI), Allow(kSystem, FILE_ALL_ACCESS, kOI | kCI)};
    // Prepends the Administrators and SYSTEM entries, which are never reported, so each case
    // exercises only the entries it adds.
    auto with = [&adminsAndSystem](std::vector<rules::AceEntry> more) {
        std::vector<rules::AceEntry> entries = adminsAndSystem;
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    };
    // Only the owner is set; the list is never marked present and has no entries.
    const Access noList = [] {
        Access access;
        access.owner = SidOf(kAdmins);
        return access;
    }();
    // Expected writers are compared as ordered vectors, so they must follow entry order, as in
    // {kTeller, kAnn}. An owner outside the trusted set is reported as an object writer even when
    // no entry names it.
    const Case cases[] = {
        {"the work folder's list",
         ListOf(kAdmins, with({Allow(kAnn, kReadAndRun, kOI | kCI)}), true),
         {},
         {},
         false},
        {"the INI folder's list",
         ListOf(kAdmins, with({Allow(kUsers, kReadAndRun, kOI | kCI)}), true),
         {},
         {},
         false},
        {"Windows' own folder",
         ListOf(kTrustedInstaller, with({Allow(kTrustedInstaller, FILE_ALL_ACCESS, kCI),
                                         Allow(kUsers, kReadAndRun, kOI | kCI)})),
         {},
         {},
         false},
        {"an earlier edition's folder under the public profile, as it inherits",
         ListOf(kAdmins,
                with({Allow(kInteractive, kModify | FILE_DELETE_CHILD, kInherited | kOI | kCI),
                      Allow(kEveryone, kReadAndRun, kInherited | kOI | kCI)})),
         {kInteractive},
         {kInteractive},
         false},
        {"a folder a standard user made and owns",
         ListOf(kTeller, adminsAndSystem, true),
         {kTeller},
         {},
         false},
        {"users may add files, and CREATOR OWNER gets full rights on them",
         ListOf(kAdmins, with({Allow(kUsers, kReadAndRun | FILE_WRITE_DATA),
                               Allow(kCreatorOwner, GENERIC_ALL, kOI | kCI | kIO)})),
         {kUsers},
         {},
         false},
        {"a generic right counts as what it maps to",
         ListOf(kAdmins, with({Allow(kEveryone, GENERIC_WRITE)})),
         {kEveryone},
         {},
         false},
        {"an entry only handed down reaches what is made inside only",
         ListOf(kAdmins, with({Allow(kInteractive, DELETE, kOI | kIO)})),
         {},
         {kInteractive},
         false},
        {"reading, running, writing attributes change nothing that counts",
         ListOf(kAdmins, with({Allow(kUsers, kReadAndRun | FILE_WRITE_ATTRIBUTES, kOI | kCI)})),
         {},
         {},
         false},
        {"changing the list or the owner counts",
         ListOf(kAdmins, with({Allow(kTeller, WRITE_DAC), Allow(kAnn, WRITE_OWNER)})),
         {kTeller, kAnn},
         {},
         false},
        {"no list at all lets everyone in", noList, {kEveryone}, {kEveryone}, false},
        {"an entry that denies is no writer",
         ListOf(kAdmins, with({{rules::kAccessDeniedAce, 0, FILE_ALL_ACCESS, SidOf(kUsers)}})),
         {},
         {},
         false},
        {"an entry of a kind not known lets in who knows",
         ListOf(kAdmins, with({{0x11, 0, 1, SidOf(kUsers)}})),
         {},
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case is read through the same call, so the cases differ only in the list.
        const security::Writers writers = security::OthersWhoMayChange(c.access, true);
        EXPECT_EQ(Texts(writers.object), c.object);
        EXPECT_EQ(Texts(writers.inside), c.inside);
        EXPECT_EQ(writers.unknownEntries, c.unknown);
        // None() must agree with the three fields: true only when both writer lists are empty and
        // no unknown entry was met.
        EXPECT_EQ(writers.None(), c.object.empty() && c.inside.empty() && !c.unknown);
    }
}

TEST(SecurityListTest, AFolderCarriesTheProtectedListOnlyWhenItIsExactlyThatList) {
    const Sid ann = SidOf(kAnn);
    const Access ini =
        ListOf(kAdmins, security::ProtectedListEntries(FolderList::IniFolder, ann), true);
    const Access work =
        ListOf(kAdmins, security::ProtectedListEntries(FolderList::RunsOwn, ann), true);
    // A list carries its own kind only; the IniFolder and RunsOwn lists are not accepted for each
    // other.
    EXPECT_TRUE(security::CarriesProtectedList(ini, FolderList::IniFolder, ann));
    EXPECT_TRUE(security::CarriesProtectedList(work, FolderList::RunsOwn, ann));
    EXPECT_FALSE(security::CarriesProtectedList(work, FolderList::IniFolder, ann));
    EXPECT_FALSE(security::CarriesProtectedList(ini, FolderList::RunsOwn, ann));
    Access bySystem = ini;
    bySystem.owner = SidOf(kSystem);
    // SYSTEM as owner is accepted as well as the Administrators.
    EXPECT_TRUE(security::CarriesProtectedList(bySystem, FolderList::IniFolder, ann));

    struct Case {
        const char* what;
        void (*change)(Access*);
    };
    // Each case changes exactly one property of a copy of the accepted list, so each rejection
    // comes from that single change.
    const Case cases[] = {
        {"not protected", [](Access* a) { a->listProtected = false; }},
        {"owned by a user", [](Access* a) { a->owner = SidOf(kTeller); }},
        {"an entry more", [](Access* a) { a->entries.push_back(Allow(kTeller, FILE_READ_DATA)); }},
        {"an entry less", [](Access* a) { a->entries.pop_back(); }},
        {"users may write", [](Access* a) { a->entries.back().mask |= FILE_WRITE_DATA; }},
        {"not handed down", [](Access* a) { a->entries.back().flags = 0; }},
        {"in another order", [](Access* a) { std::swap(a->entries[0], a->entries[1]); }},
        {"no list", [](Access* a) { a->listPresent = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Access changed = ini;
        c.change(&changed);
        EXPECT_FALSE(security::CarriesProtectedList(changed, FolderList::IniFolder, ann));
    }
}

TEST(SecurityListTest, TheListsOfAFolderAreReadThroughItsHandleAsWindowsAppliesThem) {
    sim::Machine machine;
    // The simulated machine runs as SYSTEM.
    machine.userSid = "S-1-5-18";
    // The public profile as Windows ships it: interactive users may add
    // entries, and may change what is made inside.
    sim::FileEntry& pub = *machine.File("C:\\Users\\Public");
    // The profile's list is explicit and protected, so the folders made under it inherit only what
    // these entries hand down.
    pub.security.explicitDacl = true;
    pub.security.protectedDacl = true;
    pub.security.owner = kSystem;
    // The first Interactive entry lets users add entries to the profile folder itself; the
    // inherit-only one reaches only what is made inside, where it becomes effective.
    pub.security.aces = {{kSystem, FILE_ALL_ACCESS, kOI | kCI},
                         {kAdmins, FILE_ALL_ACCESS, kOI | kCI},
                         {kInteractive, kReadAndRun | FILE_WRITE_DATA | FILE_APPEND_DATA, 0},
                         {kInteractive, kModify | FILE_DELETE_CHILD, kOI | kCI | kIO},
                         {kEveryone, kReadAndRun, kOI | kCI}};
    // The attributes must exist before the folder is created, or the folder would be made with the
    // inherited list instead.
    security::ProtectedFolderSecurity iniList(FolderList::IniFolder);
    ASSERT_NE(iniList.Attributes(), nullptr);
    ASSERT_TRUE(os::CreateDirectoryA("C:\\Users\\Public\\Protected", iniList.Attributes()));
    ASSERT_TRUE(os::CreateDirectoryA("C:\\Users\\Public\\Plain", nullptr));

    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS, and reading its list needs READ_CONTROL;
    // share mode 7 is read, write and delete. The handle is checked first, so a failed open
    // reports false without calling ReadAccess.
    auto read = [](const char* path, Access* access) {
        os::FileHandle folder(os::CreateFileA(path, READ_CONTROL, 7, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return folder && security::ReadAccess(folder.Get(), access);
    };
    Access access;
    ASSERT_TRUE(read("C:\\Users\\Public\\Protected", &access));
    // An empty Sid is passed here, and the IniFolder list read back is still accepted.
    EXPECT_TRUE(security::CarriesProtectedList(access, FolderList::IniFolder, Sid()));
    EXPECT_TRUE(security::OthersWhoMayChange(access, true).None());

    // Made without a list, the folder takes what the profile hands down.
    ASSERT_TRUE(read("C:\\Users\\Public\\Plain", &access));
    EXPECT_FALSE(access.listProtected);
    EXPECT_FALSE(security::CarriesProtectedList(access, FolderList::IniFolder, Sid()));
    // Interactive is reported for both the folder and what is made inside it because the profile's
    // inheritable Modify entry now applies directly to Plain, while Everyone's read-and-run entry
    // is not reported.
    const security::Writers writers = security::OthersWhoMayChange(access, true);
    EXPECT_EQ(Texts(writers.object), std::vector<std::string>{kInteractive});
    EXPECT_EQ(Texts(writers.inside), std::vector<std::string>{kInteractive});

    // Without READ_CONTROL the list cannot be read.
    os::FileHandle blind(os::CreateFileA("C:\\Users\\Public\\Plain", FILE_LIST_DIRECTORY, 7,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    // The handle was opened with FILE_LIST_DIRECTORY only, so reading the list fails.
    EXPECT_FALSE(security::ReadAccess(blind.Get(), &access));
}

}  // namespace
