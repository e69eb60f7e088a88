// Simulated machine: tokens and users, the console session and the desktop's
// shell, object owners, and the system's random generator.
#include <cstring>

#include "platform/rules/security_descriptor.h"
#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

// SYSTEM's SID. Its tokens report session 0, and only a machine running as it may fetch the
// console user's token.
const char kSystemSid[] = "S-1-5-18";

void Fail(DWORD error) {
    os::SetLastError(error);
}

// ownToken is set only for the current process's own token. Such a token answers TokenOwner with
// the machine's tokenOwnerSid instead of its own SID.
HANDLE NewToken(const std::string& sid, bool ownToken) {
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kToken;
    handle->sid = sid;
    handle->ownToken = ownToken;
    return reinterpret_cast<HANDLE>(NewHandle(handle));
}

const char kCreatorOwnerSid[] = "S-1-3-0";

// Windows' mapping of the generic rights for files and folders.
DWORD MapGeneric(DWORD mask) {
    // Non-generic bits pass through, and each generic bit is replaced by its file rights, so
    // GENERIC_READ | DELETE becomes FILE_GENERIC_READ | DELETE.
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

// What an entry inherits from its folder's list, as Windows applies it when
// the entry is made: entries meant for files (object inherit) or folders
// (container inherit); the maker in place of CREATOR OWNER; inherit-only
// copies that pass entries further down a folder.
std::vector<AceRecord> Inherited(const std::vector<AceRecord>& parent, bool folder,
                                 const std::string& owner) {
    std::vector<AceRecord> aces;
    for (const AceRecord& ace : parent) {
        const DWORD flags = ace.flags;
        const bool toFiles = (flags & OBJECT_INHERIT_ACE) != 0;
        const bool toFolders = (flags & CONTAINER_INHERIT_ACE) != 0;
        const bool noPropagate = (flags & rules::kNoPropagateInheritAce) != 0;
        const bool creator = ace.sid == kCreatorOwnerSid;
        // A file takes only object-inherit entries, each marked inherited and carrying no inherit
        // bits of its own.
        if (!folder) {
            if (toFiles)
                aces.push_back({creator ? owner : ace.sid, MapGeneric(ace.mask),
                                rules::kInheritedAce, ace.type});
            continue;
        }
        if (toFolders) {
            // Unless propagation is stopped, the folder keeps the object and container inherit
            // bits, so the entry passes on to what the folder will hold.
            const DWORD further =
                noPropagate ? 0 : (flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
            // CREATOR OWNER splits in two. With OI|CI GENERIC_ALL on a folder owned by S, the
            // folder gets {S, FILE_ALL_ACCESS, inherited} plus {CREATOR OWNER, GENERIC_ALL,
            // inherited, inherit-only, OI|CI} for entries made below it.
            if (creator) {
                aces.push_back({owner, MapGeneric(ace.mask), rules::kInheritedAce, ace.type});
                if (further)
                    aces.push_back({ace.sid, ace.mask,
                                    rules::kInheritedAce | rules::kInheritOnlyAce | further,
                                    ace.type});
            } else {
                aces.push_back(
                    {ace.sid, MapGeneric(ace.mask), rules::kInheritedAce | further, ace.type});
            }
        } else if (toFiles && !noPropagate) {
            // An entry meant only for files does not apply to the folder. It is kept as an
            // inherit-only copy with object inherit, and dropped when propagation stops here. An
            // entry with neither inherit bit is never passed down.
            aces.push_back({ace.sid, ace.mask,
                            rules::kInheritedAce | rules::kInheritOnlyAce | OBJECT_INHERIT_ACE,
                            ace.type});
        }
    }
    return aces;
}

}  // namespace

std::string EffectiveOwner(const Machine& m, const FileEntry& entry) {
    // What the setup made without naming an owner belongs to its token's
    // default owner, and so does what the tests place without one.
    return entry.security.owner.empty() ? m.tokenOwnerSid : entry.security.owner;
}

std::vector<AceRecord> EffectiveAces(const Machine& m, const FileEntry& entry) {
    std::vector<AceRecord> aces;
    // Explicit entries come first and inherited ones follow. A protected list stops after the
    // explicit entries.
    if (entry.security.explicitDacl)
        aces = entry.security.aces;
    if (entry.security.protectedDacl)
        return aces;
    // The parent's effective list is computed recursively, so entries flow down every level. The
    // walk ends where the parent is not in files or ParentOf returns the path itself.
    const std::string parent = ParentOf(TrimmedPath(entry.path));
    auto found = parent.empty() ? m.files.end() : m.files.find(parent);
    if (found == m.files.end() || parent == TrimmedPath(entry.path))
        return aces;
    const std::vector<AceRecord> handed =
        Inherited(EffectiveAces(m, found->second), entry.directory, EffectiveOwner(m, entry));
    aces.insert(aces.end(), handed.begin(), handed.end());
    return aces;
}

namespace {

// The bytes Windows would hand out for an entry: the owner and access list
// asked for, self-relative.
std::vector<BYTE> DescriptorOf(const Machine& m, const FileEntry& entry,
                               SECURITY_INFORMATION what) {
    rules::Descriptor descriptor;
    // Only the parts named in what are filled in; anything not asked for is left out of the bytes.
    if (what & OWNER_SECURITY_INFORMATION)
        descriptor.owner = SidBytes(EffectiveOwner(m, entry));
    if (what & DACL_SECURITY_INFORMATION) {
        if (entry.security.explicitDacl && entry.security.nullDacl) {
            // A null list: no list at all, which lets everyone in.
            descriptor.daclPresent = false;
        } else {
            descriptor.daclPresent = true;
            if (entry.security.protectedDacl)
                descriptor.control |= rules::kDaclProtected;
            for (const AceRecord& ace : EffectiveAces(m, entry)) {
                // Flags are narrowed to the single byte an ACE header holds.
                descriptor.dacl.push_back(
                    {ace.type, static_cast<uint8_t>(ace.flags), ace.mask, SidBytes(ace.sid)});
            }
        }
    }
    return rules::SelfRelative(descriptor);
}

}  // namespace

void Machine::AddShell(const std::string& sid) {
    // The shell is an explorer.exe process under the given user plus a Progman window owned by its
    // pid, which RemoveShell finds by exe name and class.
    Process& shell = AddProcess("explorer.exe", windowsDir + "\\explorer.exe");
    shell.userSid = sid;
    const DWORD pid = shell.pid;
    Window& window = AddWindow("Program Manager", 0, "Progman");
    window.ownerPid = pid;
}

void Machine::RemoveShell() {
    for (Process& process : processes) {
        // Matching processes are only marked stopped and windows only marked dead; both stay in
        // their lists.
        if (Fold(process.exeFile) == "EXPLORER.EXE")
            process.running = false;
    }
    for (auto& window : windows) {
        if (window->className == "Progman")
            window->alive = false;
    }
}

}  // namespace sim

namespace sim_os {
using sim::Current;
using sim::Machine;

BOOL OpenProcessToken(HANDLE process, DWORD, PHANDLE token) {
    Machine& m = Current();
    // The current-process pseudo handle yields the machine user's own token. Any other handle must
    // name a listed process.
    if (process == GetCurrentProcess()) {
        *token = sim::NewToken(m.userSid, true);
        return TRUE;
    }
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(process), Machine::Handle::kProcess);
    const sim::Process* found = nullptr;
    for (const sim::Process& candidate : m.processes) {
        // A missing or wrong-kind handle leaves found null. If pids repeat, the last match wins.
        if (handle && candidate.pid == handle->pid)
            found = &candidate;
    }
    if (!found) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *token = sim::NewToken(found->userSid.empty() ? m.userSid : found->userSid, false);
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID data, DWORD size,
                         PDWORD needed) {
    Machine& m = Current();
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(token), Machine::Handle::kToken);
    if (!handle) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (kind == TokenSessionId) {
        *needed = sizeof(DWORD);
        if (size < sizeof(DWORD) || !data) {
            sim::Fail(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // A SYSTEM token is in session 0; any other token is in the console session.
        DWORD session = handle->sid == sim::kSystemSid ? 0 : m.consoleSession;
        std::memcpy(data, &session, sizeof session);
        return TRUE;
    }
    if (kind != TokenUser && kind != TokenOwner) {
        sim::Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the current process's own token answers TokenOwner with tokenOwnerSid. Other tokens,
    // and every TokenUser query, give the token's SID.
    const std::string text = kind == TokenOwner && handle->ownToken ? m.tokenOwnerSid : handle->sid;
    const std::vector<BYTE> sid = sim::SidBytes(text);
    const DWORD head = kind == TokenUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_OWNER);
    const DWORD total = head + static_cast<DWORD>(sid.size());
    *needed = total;
    if (size < total || !data) {
        sim::Fail(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The SID bytes go right after the structure in the caller's buffer, and the structure points
    // at that copy, so the result lasts only as long as the buffer.
    BYTE* copy = static_cast<BYTE*>(data) + head;
    std::memcpy(copy, sid.data(), sid.size());
    if (kind == TokenUser) {
        auto* user = static_cast<TOKEN_USER*>(data);
        user->User.Sid = copy;
        user->User.Attributes = 0;
    } else {
        static_cast<TOKEN_OWNER*>(data)->Owner = copy;
    }
    return TRUE;
}

BOOL DuplicateTokenEx(HANDLE token, DWORD, LPSECURITY_ATTRIBUTES, SECURITY_IMPERSONATION_LEVEL,
                      TOKEN_TYPE, PHANDLE result) {
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(token), Machine::Handle::kToken);
    if (!handle) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *result = sim::NewToken(handle->sid, false);
    return TRUE;
}

BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION what,
                             PSECURITY_DESCRIPTOR descriptor, DWORD size, LPDWORD needed) {
    Machine& m = Current();
    auto it = m.handles.find(reinterpret_cast<uintptr_t>(object));
    if (it == m.handles.end()) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::vector<BYTE> bytes;
    if (it->second->kind == Machine::Handle::kFile) {
        const sim::FileEntry* entry = m.File(it->second->path);
        // Reading a file's security takes the right to read it.
        if (!entry || !(it->second->access & (READ_CONTROL | GENERIC_READ | GENERIC_ALL))) {
            sim::Fail(entry ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
            return FALSE;
        }
        bytes = sim::DescriptorOf(m, *entry, what);
    } else if (it->second->kind == Machine::Handle::kMutex) {
        auto found = m.mutexOwners.find(it->second->path);
        rules::Descriptor mutex;
        // A mutex's descriptor never carries an access list. It has an owner only when one is
        // recorded and the owner was asked for.
        if (found != m.mutexOwners.end() && !found->second.empty() &&
            (what & OWNER_SECURITY_INFORMATION))
            mutex.owner = sim::SidBytes(found->second);
        bytes = rules::SelfRelative(mutex);
    } else {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *needed = static_cast<DWORD>(bytes.size());
    if (size < bytes.size() || !descriptor) {
        sim::Fail(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(descriptor, bytes.data(), bytes.size());
    return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
    // The caller's buffer holds self-relative bytes; the owner lies where its
    // offset says.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(descriptor);
    WORD control = 0;
    if (bytes)
        std::memcpy(&control, bytes + 2, 2);
    // Only revision 1 with the self-relative control bit is accepted; the control word sits at
    // byte 2.
    if (!bytes || bytes[0] != 1 || !(control & rules::kSelfRelative)) {
        sim::Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD offset = 0;
    // The owner's offset is the DWORD at byte 4. Zero means there is no owner and gives a null
    // pointer.
    std::memcpy(&offset, bytes + 4, 4);
    *owner = offset ? const_cast<BYTE*>(bytes + offset) : nullptr;
    if (defaulted)
        *defaulted = FALSE;
    return TRUE;
}

BOOLEAN RtlGenRandom(PVOID buffer, ULONG size) {
    Machine& m = Current();
    if (m.randomFails)
        return FALSE;
    // Every byte of one call gets the same value, which grows by one per call and wraps, so 0xFF
    // is followed by 0x00.
    std::memset(buffer, m.nextRandom, size);
    m.nextRandom = static_cast<BYTE>(m.nextRandom + 1);
    return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() {
    return Current().consoleSession;
}

BOOL WTSQueryUserToken(ULONG session, PHANDLE token) {
    Machine& m = Current();
    // Checks run in this order: a missing library, a caller other than SYSTEM, then a session
    // other than the console or no user on it.
    if (m.wtsapiMissing) {
        sim::Fail(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    if (m.userSid != sim::kSystemSid) {
        sim::Fail(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    if (session != m.consoleSession || m.consoleUserSid.empty()) {
        sim::Fail(ERROR_NO_TOKEN);
        return FALSE;
    }
    *token = sim::NewToken(m.consoleUserSid, false);
    return TRUE;
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL) {
    if (Current().userenvMissing) {
        sim::Fail(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    if (!sim::LookUp(reinterpret_cast<uintptr_t>(token), Machine::Handle::kToken)) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *environment = new WCHAR[4]();
    return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
    delete[] static_cast<WCHAR*>(environment);
    return TRUE;
}

}  // namespace sim_os
