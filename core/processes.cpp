#include "core/processes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/catalogue.h"
#include "platform/rules/paths.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace {

const DWORD kProcessAllAccess = 0x1F0FFF;  // the value older Windows accepts too

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

bool IsLeadByte(unsigned char byte) {
    return os::IsDBCSLeadByte(byte) != FALSE;
}

// The shorter name is the beginning of the other, as Windows compares names.
bool PrefixMatch(const char* a, const char* b) {
    const size_t n = std::min(std::strlen(a), std::strlen(b));
    return rules::SameName(std::string(a, n), std::string(b, n), IsLeadByte);
}

}  // namespace

DWORD SnapshotProcesses(int* count, PROCESSENTRY32* list) {
    const int capacity = *count;
    *count = 0;
    const os::FileHandle snapshot(os::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return os::GetLastError();
    // The walk below copies an entry before it looks at the capacity.
    if (capacity <= 0)
        return 0;
    PROCESSENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    if (!os::Process32First(snapshot.Get(), &entry))
        return os::GetLastError();
    int copied = 0;
    do {
        entry.szExeFile[MAX_PATH - 1] = '\0';
        list[copied++] = entry;
    } while (copied < capacity && os::Process32Next(snapshot.Get(), &entry));
    // The walk ends at the snapshot's end or at the capacity; any other
    // failure on the way means the list cannot be trusted.
    const DWORD error = copied < capacity ? os::GetLastError() : ERROR_NO_MORE_FILES;
    if (error != ERROR_NO_MORE_FILES) {
        *count = 0;
        return error;
    }
    *count = copied;
    return 0;
}

namespace {

// One sweep over a snapshot's list: every process whose name matches one of
// the names is ended, in snapshot order. Processes in `ended` are passed over
// and those ended here are added. Answers whether the last termination
// succeeded.
bool Sweep(const std::vector<PROCESSENTRY32>& list, int count,
           const std::vector<const char*>& names, std::vector<DWORD>* ended) {
    const DWORD self = os::GetCurrentProcessId();
    bool result = false;
    for (int i = 0; i < count; ++i) {
        const char* base = BaseName(list[i].szExeFile);
        const DWORD pid = list[i].th32ProcessID;
        // An empty name would match every name under the prefix rule.
        if (!*base || pid == self || std::find(ended->begin(), ended->end(), pid) != ended->end()) {
            continue;
        }
        for (const char* name : names) {
            if (!name || !*name || !PrefixMatch(base, name))
                continue;
            os::UniqueHandle process(os::OpenProcess(kProcessAllAccess, TRUE, pid));
            if (process) {
                result = os::TerminateProcess(process.Get(), 0) != FALSE;
                if (result) {
                    ended->push_back(pid);
                    setup_log::Line("ended process %s (%lu)", base,
                                    static_cast<unsigned long>(pid));
                }
                os::WaitForSingleObject(process.Get(), 100);
                process.Reset();
                os::Sleep(100);
            }
            break;
        }
    }
    return result;
}

}  // namespace

bool KillProcessesByName(const char* name1, const char* name2, const char* name3,
                         const char* name4) {
    return KillProcessesInSweeps({{name1, name2, name3, name4}});
}

bool KillProcessesInSweeps(const std::vector<std::vector<const char*>>& sweeps) {
    std::vector<PROCESSENTRY32> list(kProcessListCapacity);
    int count = kProcessListCapacity;
    SnapshotProcesses(&count, list.data());
    std::vector<DWORD> ended;
    bool result = false;
    for (const std::vector<const char*>& names : sweeps)
        result = Sweep(list, count, names, &ended);
    return result;
}

bool StopProductPrograms() {
    return KillProcessesInSweeps({
        {"TLKUsbKeyTools.exe", "VLReg_pvbc.exe", "CFCASetup_LC_x64.exe", "CryptoKit.TLK.exe"},
        {"TLKUp.exe"},
        {"TLK_Manager.exe"},
        {"gdca_tlk_daemon.exe"},
        {"gdca_tlk_service.exe"},
        {"CryptoKit.TLK.exe"},
    });
}

void CloseToolWindow(const char* title, unsigned command) {
    HWND window = os::FindWindowA(nullptr, title);
    if (window)
        os::SendMessageA(window, WM_COMMAND, command, 0);
}

void CloseProductTools() {
    const unsigned kToolCloseCommand = 32772;
    const Text titles[] = {Text::TitlePlainShortcut, Text::Title, Text::TitleHtpn};
    for (Text title : titles)
        CloseToolWindow(Msg(title), kToolCloseCommand);
}
