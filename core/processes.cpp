#include "core/processes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/setup_log.h"

namespace {

const DWORD kProcessAllAccess = 0x1F0FFF;  // the value older Windows accepts too

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

bool PrefixMatch(const char* a, const char* b) {
    size_t n = std::min(std::strlen(a), std::strlen(b));
    for (size_t i = 0; i < n; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

}  // namespace

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

DWORD SnapshotProcesses(int* count, PROCESSENTRY32* list) {
    const int capacity = *count;
    *count = 0;
    HANDLE snapshot = os::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return os::GetLastError();
    // The walk below copies an entry before it looks at the capacity.
    if (capacity <= 0) {
        os::CloseHandle(snapshot);
        return 0;
    }
    PROCESSENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    if (!os::Process32First(snapshot, &entry)) {
        DWORD error = os::GetLastError();
        os::CloseHandle(snapshot);
        return error;
    }
    int copied = 0;
    do {
        entry.szExeFile[MAX_PATH - 1] = '\0';
        list[copied++] = entry;
    } while (copied < capacity && os::Process32Next(snapshot, &entry));
    // The walk ends at the snapshot's end or at the capacity; any other
    // failure on the way means the list cannot be trusted.
    const DWORD error = copied < capacity ? os::GetLastError() : ERROR_NO_MORE_FILES;
    os::CloseHandle(snapshot);
    if (error != ERROR_NO_MORE_FILES) {
        *count = 0;
        return error;
    }
    *count = copied;
    return 0;
}

bool KillProcessesByName(const char* name1, const char* name2, const char* name3,
                         const char* name4) {
    const char* names[] = {name1, name2, name3, name4};
    std::vector<PROCESSENTRY32> list(kProcessListCapacity);
    int count = kProcessListCapacity;
    SnapshotProcesses(&count, list.data());
    const DWORD self = os::GetCurrentProcessId();
    bool result = false;
    for (int i = 0; i < count; ++i) {
        const char* base = BaseName(list[i].szExeFile);
        // An empty name would match every name under the prefix rule.
        if (!*base || list[i].th32ProcessID == self)
            continue;
        for (const char* name : names) {
            if (!name || !*name || !PrefixMatch(base, name))
                continue;
            HANDLE process = os::OpenProcess(kProcessAllAccess, TRUE, list[i].th32ProcessID);
            if (process) {
                result = os::TerminateProcess(process, 0) != FALSE;
                if (result)
                    setup_log::Line("ended process %s (%lu)", base,
                                    static_cast<unsigned long>(list[i].th32ProcessID));
                os::WaitForSingleObject(process, 100);
                os::CloseHandle(process);
                os::Sleep(100);
            }
            break;
        }
    }
    return result;
}
