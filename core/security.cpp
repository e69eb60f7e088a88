/*
 * Builds and inspects Windows security data for the setup's folders, with SIDs kept as byte
 * vectors from fixed tables, a process token or an object's descriptor. ProtectedListEntries
 * defines the exact access list a protected folder gets. ProtectedFolderSecurity turns that list
 * into a descriptor and a SECURITY_ATTRIBUTES that points at it. CarriesProtectedList later checks
 * an existing object against the same list. ReadAccess and OthersWhoMayChange read an object's
 * owner and list. They name every account outside Administrators, SYSTEM and TrustedInstaller that
 * could change the object, or what is created inside it.
 */
#include "core/security.h"

#include <cstdio>
#include <cstring>

#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace security {
namespace {

// S-1-5-32-544 and S-1-5-18: revision 1, the NT authority (5), their
// sub-authorities.
const BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
const BYTE kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
// S-1-5-32-545, and S-1-5-80-956008885-3418522649-1831038044-1853292631-
// 2271478464 (NT SERVICE\TrustedInstaller, which owns Windows' own files).
const BYTE kUsers[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};
const BYTE kTrustedInstaller[] = {1,    6,    0,    0,    0,    0,    0,    5,    80,   0,    0,
                                  0,    0xB5, 0x89, 0xFB, 0x38, 0x19, 0x84, 0xC2, 0xCB, 0x5C, 0x6C,
                                  0x23, 0x6D, 0x57, 0x00, 0x77, 0x6E, 0xC0, 0x02, 0x64, 0x87};

// The rights that change a file or folder: its bytes, its entries (adding,
// deleting), itself (deleting, renaming), its list and its owner.
const DWORD kChangingRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// Windows' mapping of the generic rights for files and folders.
DWORD MapGeneric(DWORD mask) {
    // Generic bits are cleared and replaced by their file rights, and other bits are kept:
    // GENERIC_WRITE alone becomes FILE_GENERIC_WRITE, which includes FILE_WRITE_DATA and so counts
    // as changing.
    DWORD mapped = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (mask & GENERIC_READ)
        mapped |= FILE_GENERIC_READ;
    if (mask & GENERIC_WRITE)
        mapped |= FILE_GENERIC_WRITE;
    if (mask & GENERIC_EXECUTE)
        mapped |= FILE_GENERIC_EXECUTE;
    if (mask & GENERIC_ALL)
        mapped |= FILE_ALL_ACCESS;
    return mapped;
}

// S-1-3-0: an entry for whoever makes the entry it is handed down to.
bool IsCreatorOwner(const Sid& sid) {
    static const BYTE kCreatorOwner[] = {1, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    return sid == Sid(kCreatorOwner, kCreatorOwner + sizeof kCreatorOwner);
}

bool IsTrustedWriter(const Sid& sid) {
    return sid == AdministratorsSid() || sid == SystemSid() || sid == TrustedInstallerSid();
}

void AddOnce(std::vector<Sid>* sids, const Sid& sid) {
    for (const Sid& known : *sids) {
        if (known == sid)
            return;
    }
    sids->push_back(sid);
}

Sid SidOf(PSID sid) {
    if (!sid)
        return Sid();
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    // A SID is 8 header bytes plus 4 per sub-authority, and its second byte holds the count: two
    // sub-authorities make 16 bytes.
    return Sid(bytes, bytes + 8 + 4 * bytes[1]);
}

Sid FromToken(TOKEN_INFORMATION_CLASS kind) {
    HANDLE opened = nullptr;
    if (!os::OpenProcessToken(os::GetCurrentProcess(), TOKEN_QUERY, &opened))
        return Sid();
    const os::UniqueHandle token(opened);
    DWORD needed = 0;
    // This call only reports the size needed; zero means the token could not be queried, and the
    // empty Sid is returned.
    os::GetTokenInformation(token.Get(), kind, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    Sid sid;
    if (needed > 0 && os::GetTokenInformation(token.Get(), kind, buffer.data(), needed, &needed)) {
        // TOKEN_USER and TOKEN_OWNER differ in layout, so the kind picks the member holding the
        // SID, whose bytes are copied before the buffer goes.
        sid = kind == ::TokenUser ? SidOf(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid)
                                  : SidOf(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
    }
    return sid;
}

}  // namespace

Sid AdministratorsSid() {
    return Sid(kAdministrators, kAdministrators + sizeof kAdministrators);
}

Sid SystemSid() {
    return Sid(kSystem, kSystem + sizeof kSystem);
}

Sid UsersSid() {
    return Sid(kUsers, kUsers + sizeof kUsers);
}

Sid TrustedInstallerSid() {
    return Sid(kTrustedInstaller, kTrustedInstaller + sizeof kTrustedInstaller);
}

Sid RunUser() {
    return FromToken(::TokenUser);
}

Sid RunOwner() {
    return FromToken(::TokenOwner);
}

bool RunningAsSystem() {
    return RunUser() == SystemSid();
}

std::string SidText(const Sid& sid) {
    if (sid.size() < 8)
        return "(none)";
    unsigned long long authority = 0;
    // The six authority bytes are read most significant first; each following 4-byte group is
    // copied into a DWORD as one sub-authority, and a trailing partial group is left out.
    for (int i = 2; i < 8; ++i)
        authority = (authority << 8) | sid[i];
    std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
    for (size_t at = 8; at + 4 <= sid.size(); at += 4) {
        DWORD sub;
        std::memcpy(&sub, sid.data() + at, 4);
        text += "-" + std::to_string(sub);
    }
    return text;
}

Sid OwnerOf(HANDLE object, bool* known) {
    *known = false;
    DWORD needed = 0;
    os::GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0)
        return Sid();
    std::vector<BYTE> buffer(needed);
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    PSECURITY_DESCRIPTOR descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(buffer.data());
    if (!os::GetKernelObjectSecurity(object, OWNER_SECURITY_INFORMATION, descriptor, needed,
                                     &needed) ||
        !os::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !owner) {
        return Sid();
    }
    *known = true;
    return SidOf(owner);
}

bool IsTrustedOwner(const Sid& owner) {
    // An empty owner is never trusted; besides Administrators and SYSTEM, the running account and
    // its token's default owner count as trusted.
    if (owner.empty())
        return false;
    if (owner == AdministratorsSid() || owner == SystemSid())
        return true;
    const Sid user = RunUser();
    const Sid tokenOwner = RunOwner();
    return (!user.empty() && owner == user) || (!tokenOwner.empty() && owner == tokenOwner);
}

std::vector<rules::AceEntry> ProtectedListEntries(FolderList kind, const Sid& runUser) {
    // Every entry inherits to files and subfolders; Administrators and SYSTEM always come first
    // with full access, and at most one read-and-run entry follows.
    const uint8_t inherit = rules::kObjectInheritAce | rules::kContainerInheritAce;
    const DWORD readAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
    std::vector<rules::AceEntry> entries = {
        {rules::kAccessAllowedAce, inherit, FILE_ALL_ACCESS, AdministratorsSid()},
        {rules::kAccessAllowedAce, inherit, FILE_ALL_ACCESS, SystemSid()},
    };
    if (kind == FolderList::IniFolder) {
        entries.push_back({rules::kAccessAllowedAce, inherit, readAndRun, UsersSid()});
    } else if (!runUser.empty() && runUser != SystemSid()) {
        entries.push_back({rules::kAccessAllowedAce, inherit, readAndRun, runUser});
    }
    return entries;
}

ProtectedFolderSecurity::ProtectedFolderSecurity(FolderList kind)
    : admins_(AdministratorsSid()),
      entries_(ProtectedListEntries(kind, kind == FolderList::RunsOwn ? RunUser() : Sid())) {
    // ACCESS_ALLOWED_ACE ends with the SID's first DWORD, so the base is the header and mask
    // alone; each entry adds the base plus its whole SID, and a 16-byte SID takes 24 bytes.
    const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    DWORD size = sizeof(ACL);
    for (const rules::AceEntry& entry : entries_)
        size += static_cast<DWORD>(aceBase + entry.sid.size());
    acl_.assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    ok_ = os::InitializeAcl(acl, size, ACL_REVISION) != FALSE;
    for (rules::AceEntry& entry : entries_) {
        // Once ok_ is false, && skips every later call, so ok_ tells whether the whole descriptor
        // was built.
        ok_ = ok_ && os::AddAccessAllowedAceEx(acl, ACL_REVISION, entry.flags, entry.mask,
                                               entry.sid.data());
    }
    // The descriptor points into acl_ and admins_, so both must stay unchanged while it or
    // attributes_ is in use; SE_DACL_PROTECTED keeps the parent's entries from being inherited.
    ok_ = ok_ && os::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
          os::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
          os::SetSecurityDescriptorOwner(&descriptor_, admins_.data(), FALSE) &&
          os::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

bool AccessFromDescriptor(const BYTE* bytes, size_t size, Access* access) {
    rules::Descriptor descriptor;
    if (!rules::ParseSelfRelative(bytes, size, &descriptor))
        return false;
    access->owner = descriptor.owner;
    access->listPresent = descriptor.daclPresent;
    access->listProtected = (descriptor.control & rules::kDaclProtected) != 0;
    access->entries = descriptor.dacl;
    return true;
}

bool ReadAccess(HANDLE object, Access* access) {
    *access = Access();
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    {
        // The first call only asks for the size.
        const setup_log::Expected sizeOnly{ERROR_INSUFFICIENT_BUFFER};
        os::GetKernelObjectSecurity(object, what, nullptr, 0, &needed);
    }
    // Zero needed means the object's descriptor could not be read at all; the earlier reset leaves
    // *access empty on every failing return.
    if (needed == 0)
        return false;
    std::vector<BYTE> buffer(needed);
    if (!os::GetKernelObjectSecurity(
            object, what, reinterpret_cast<PSECURITY_DESCRIPTOR>(buffer.data()), needed, &needed)) {
        return false;
    }
    if (!AccessFromDescriptor(buffer.data(), buffer.size(), access)) {
        setup_log::Line("an access list was not understood (%lu bytes)",
                        static_cast<unsigned long>(buffer.size()));
        return false;
    }
    return true;
}

Writers OthersWhoMayChange(const Access& access, bool folder) {
    Writers writers;
    // An owner may rewrite the list, so an owner outside the trusted accounts counts as a writer
    // of the object itself.
    if (!access.owner.empty() && !IsTrustedWriter(access.owner))
        AddOnce(&writers.object, access.owner);
    if (!access.listPresent) {
        // No list: everyone (S-1-1-0) may do anything, to it and inside it.
        const Sid everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
        AddOnce(&writers.object, everyone);
        if (folder)
            AddOnce(&writers.inside, everyone);
        return writers;
    }
    for (const rules::AceEntry& entry : access.entries) {
        const bool allows = entry.type == rules::kAccessAllowedAce ||
                            entry.type == 5 /*allowed, object*/ ||
                            entry.type == 9 /*allowed, callback*/;
        // Denied entries only take rights away and are skipped; any other type that does not
        // allow, or an entry without a SID, is not judged and only raises unknownEntries.
        if (entry.type == rules::kAccessDeniedAce)
            continue;
        if (!allows || entry.sid.empty()) {
            writers.unknownEntries = true;
            continue;
        }
        // CREATOR OWNER grants rights to whoever creates a child, not to a fixed account, so it
        // names no writer.
        if (IsTrustedWriter(entry.sid) || IsCreatorOwner(entry.sid))
            continue;
        // Generic bits are mapped first, so GENERIC_ALL or GENERIC_WRITE counts as changing, while
        // an entry with only read or execute rights is ignored.
        if (!(MapGeneric(entry.mask) & kChangingRights))
            continue;
        // An inherit-only entry does not apply to the object itself; in a folder, any inheriting
        // entry applies to what is created inside it.
        if (!(entry.flags & rules::kInheritOnlyAce))
            AddOnce(&writers.object, entry.sid);
        if (folder && (entry.flags & (rules::kObjectInheritAce | rules::kContainerInheritAce)))
            AddOnce(&writers.inside, entry.sid);
    }
    return writers;
}

bool CarriesProtectedList(const Access& access, FolderList kind, const Sid& runUser) {
    // The list must equal ProtectedListEntries exactly, entry by entry in order (type, flags, mask
    // and SID), so an added, missing or reordered entry fails.
    return (access.owner == AdministratorsSid() || access.owner == SystemSid()) &&
           access.listPresent && access.listProtected &&
           access.entries == ProtectedListEntries(kind, runUser);
}

}  // namespace security
