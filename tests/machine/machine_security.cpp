// Simulated machine: tokens and users, the console session and the desktop's
// shell, object owners, and the system's random generator.
#include <cstring>

#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

const char kSystemSid[] = "S-1-5-18";

void Fail(DWORD error) {
    os::SetLastError(error);
}

HANDLE NewToken(const std::string& sid, bool ownToken) {
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kToken;
    handle->sid = sid;
    handle->ownToken = ownToken;
    return reinterpret_cast<HANDLE>(NewHandle(handle));
}

// The machine's own layout of a self-relative security descriptor: a mark,
// whether an owner follows, and the owner's SID.
const char kDescriptorMark[] = "SIMSD";
const DWORD kDescriptorHeader = 8;

}  // namespace

void Machine::AddShell(const std::string& sid) {
    Process& shell = AddProcess("explorer.exe", windowsDir + "\\explorer.exe");
    shell.userSid = sid;
    const DWORD pid = shell.pid;
    Window& window = AddWindow("Program Manager", 0, "Progman");
    window.ownerPid = pid;
}

void Machine::RemoveShell() {
    for (Process& process : processes) {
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
    if (process == GetCurrentProcess()) {
        *token = sim::NewToken(m.userSid, true);
        return TRUE;
    }
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(process), Machine::Handle::kProcess);
    const sim::Process* found = nullptr;
    for (const sim::Process& candidate : m.processes) {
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
        DWORD session = handle->sid == sim::kSystemSid ? 0 : m.consoleSession;
        std::memcpy(data, &session, sizeof session);
        return TRUE;
    }
    if (kind != TokenUser && kind != TokenOwner) {
        sim::Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text = kind == TokenOwner && handle->ownToken ? m.tokenOwnerSid : handle->sid;
    const std::vector<BYTE> sid = sim::SidBytes(text);
    const DWORD head = kind == TokenUser ? sizeof(TOKEN_USER) : sizeof(TOKEN_OWNER);
    const DWORD total = head + static_cast<DWORD>(sid.size());
    *needed = total;
    if (size < total || !data) {
        sim::Fail(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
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

BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR descriptor,
                             DWORD size, LPDWORD needed) {
    Machine& m = Current();
    auto it = m.handles.find(reinterpret_cast<uintptr_t>(object));
    if (it == m.handles.end()) {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string owner;
    if (it->second->kind == Machine::Handle::kFile) {
        const sim::FileEntry* entry = m.File(it->second->path);
        owner = entry && !entry->security.owner.empty() ? entry->security.owner : m.tokenOwnerSid;
    } else if (it->second->kind == Machine::Handle::kMutex) {
        auto found = m.mutexOwners.find(it->second->path);
        owner = found == m.mutexOwners.end() ? "" : found->second;
    } else {
        sim::Fail(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const std::vector<BYTE> sid = owner.empty() ? std::vector<BYTE>() : sim::SidBytes(owner);
    const DWORD total = sim::kDescriptorHeader + static_cast<DWORD>(sid.size());
    *needed = total;
    if (size < total || !descriptor) {
        sim::Fail(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BYTE* bytes = reinterpret_cast<BYTE*>(descriptor);
    std::memcpy(bytes, sim::kDescriptorMark, sizeof sim::kDescriptorMark);
    bytes[7] = sid.empty() ? 0 : 1;
    std::memcpy(bytes + sim::kDescriptorHeader, sid.data(), sid.size());
    return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
    BYTE* bytes = reinterpret_cast<BYTE*>(descriptor);
    if (!bytes || std::memcmp(bytes, sim::kDescriptorMark, sizeof sim::kDescriptorMark) != 0) {
        sim::Fail(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *owner = bytes[7] ? bytes + sim::kDescriptorHeader : nullptr;
    if (defaulted)
        *defaulted = FALSE;
    return TRUE;
}

BOOLEAN RtlGenRandom(PVOID buffer, ULONG size) {
    Machine& m = Current();
    if (m.randomFails)
        return FALSE;
    std::memset(buffer, m.nextRandom, size);
    m.nextRandom = static_cast<BYTE>(m.nextRandom + 1);
    return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() {
    return Current().consoleSession;
}

BOOL WTSQueryUserToken(ULONG session, PHANDLE token) {
    Machine& m = Current();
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
