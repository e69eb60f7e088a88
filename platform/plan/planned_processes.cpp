/*
 * Stands in for processes, services, windows and threads during a plan: calls that would change
 * the machine are recorded through record_ and answered as if they had worked, while reads go on
 * to next_ and are then adjusted for what the plan did. A started program gets handle numbers from
 * handles_ that nothing runs behind, and a wait on them answers at once. Ending a process needs a
 * handle from OpenProcess, which ties it to a process ID. Its name is known only if a snapshot
 * walk passed that ID earlier. Stopped services are kept by folded name, so every handle to the
 * same service sees the same state.
 */
#include "platform/plan/planned_processes.h"

#include <cstdio>
#include <cstring>

namespace plan {

PlannedProcesses::PlannedProcesses(os::Binding& next, Recorder& record, HandleNumbers& handles)
    : next_(next), record_(record), handles_(handles) {}

// The name is folded, so case does not matter. Only processes whose names a snapshot walk saw
// before they were ended appear here.
bool PlannedProcesses::EndedImage(const std::string& name) const {
    return endedImages_.count(Fold(name)) != 0;
}

// ---- processes --------------------------------------------------------------------------

// A snapshot's walk passes over the processes the plan ended, and learns
// the names of the others.
BOOL PlannedProcesses::PastEnded(HANDLE snapshot, LPPROCESSENTRY32 entry, BOOL ok) {
    // Skips each ended process in a row. If every remaining entry is ended, ok becomes FALSE and
    // the walk ends as if the list had run out.
    while (ok && endedProcesses_.count(entry->th32ProcessID))
        ok = next_.Process32Next(snapshot, entry);
    if (ok)
        processNames_[entry->th32ProcessID] = entry->szExeFile;
    return ok;
}

BOOL PlannedProcesses::Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return PastEnded(snapshot, entry, next_.Process32First(snapshot, entry));
}

BOOL PlannedProcesses::Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return PastEnded(snapshot, entry, next_.Process32Next(snapshot, entry));
}

HANDLE PlannedProcesses::OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    HANDLE process = next_.OpenProcess(access, inherit, processId);
    // Only handles that came through here map to a process ID; TerminateProcess passes any other
    // handle on to the machine.
    if (process)
        openedProcesses_[reinterpret_cast<uintptr_t>(process)] = processId;
    return process;
}

BOOL PlannedProcesses::TerminateProcess(HANDLE process, UINT exitCode) {
    auto found = openedProcesses_.find(reinterpret_cast<uintptr_t>(process));
    if (found == openedProcesses_.end())
        return next_.TerminateProcess(process, exitCode);
    const DWORD pid = found->second;
    // Nothing is ended on the machine. Later snapshots skip this ID, and waits on this handle
    // answer at once.
    endedProcesses_.insert(pid);
    auto name = processNames_.find(pid);
    // If no snapshot walk has met this ID, the record shows "?" and endedImages_ is unchanged, so
    // EndedImage does not report the program.
    if (name != processNames_.end())
        endedImages_.insert(Fold(name->second));
    record_.Add(ChangeKind::EndProcess, name != processNames_.end() ? name->second : "?",
                "(process " + std::to_string(pid) + ")");
    return TRUE;
}

DWORD PlannedProcesses::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // Both the process and the thread handle of a started program are in processHandles_, and each
    // answers WAIT_OBJECT_0 whatever the timeout.
    if (processHandles_.count(value)) {
        // The start's record tells that the run waits for the program.
        auto started = startedChanges_.find(value);
        // Only an infinite wait on the process handle marks the record, and the rfind check stops
        // a second wait from marking it again. For example, "(in C:\Tools)" becomes "(waited for,
        // in C:\Tools)", and an empty detail becomes "(waited for)".
        if (started != startedChanges_.end() && milliseconds == INFINITE) {
            std::string& detail = record_.At(started->second).detail;
            if (detail.rfind("(waited for", 0) != 0)
                detail = detail.empty() ? "(waited for)" : "(waited for, " + detail.substr(1);
        }
        return WAIT_OBJECT_0;
    }
    auto opened = openedProcesses_.find(value);
    if (opened != openedProcesses_.end() && endedProcesses_.count(opened->second))
        return WAIT_OBJECT_0;
    return next_.WaitForSingleObject(handle, milliseconds);
}

BOOL PlannedProcesses::CloseHandle(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // A planned handle is closed without reaching the machine, since the machine never issued it.
    if (processHandles_.erase(value))
        return TRUE;
    // The process ID stays in endedProcesses_, so later snapshots still skip it after this handle
    // is gone.
    openedProcesses_.erase(value);
    return next_.CloseHandle(handle);
}

BOOL PlannedProcesses::CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                                      LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR folder,
                                      LPSTARTUPINFOA, LPPROCESS_INFORMATION info) {
    // The command line is recorded in preference to the application name; if both are null, the
    // record shows an empty string.
    const std::string shown = commandLine ? commandLine : (application ? application : "");
    const size_t change = record_.Add(ChangeKind::StartProgram, shown,
                                      folder ? "(in " + std::string(folder) + ")" : "");
    // Runs after the record is added, so the returned index can be tied to the process handle for
    // WaitForSingleObject.
    StartedProcess(change, info);
    return TRUE;
}

BOOL PlannedProcesses::CreateProcessAsUserA(HANDLE, LPCSTR application, LPSTR commandLine,
                                            LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                            DWORD, LPVOID, LPCSTR folder, LPSTARTUPINFOA,
                                            LPPROCESS_INFORMATION info) {
    const std::string shown = commandLine ? commandLine : (application ? application : "");
    const size_t change =
        record_.Add(ChangeKind::StartProgram, shown,
                    "(as the user logged on at the console" +
                        (folder ? ", in " + std::string(folder) : std::string()) + ")");
    StartedProcess(change, info);
    return TRUE;
}

BOOL PlannedProcesses::CreateProcessWithTokenW(HANDLE, DWORD, LPCWSTR application,
                                               LPWSTR commandLine, DWORD, LPVOID, LPCWSTR folder,
                                               LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
    // Narrow turns a null pointer into an empty string, so a start with neither name records an
    // empty string.
    const std::string shown = Narrow(commandLine ? commandLine : application);
    const size_t change = record_.Add(
        ChangeKind::StartProgram, shown,
        "(as the desktop's user" + (folder ? ", in " + Narrow(folder) : std::string()) + ")");
    StartedProcess(change, info);
    return TRUE;
}

// A program "started": handles of its own that nothing runs behind, and
// the change that records its start.
void PlannedProcesses::StartedProcess(size_t change, LPPROCESS_INFORMATION info) {
    // With no info, the start is still recorded, but no handles are handed out.
    if (!info)
        return;
    // Zeroing leaves dwProcessId and dwThreadId at 0, because no real process exists.
    std::memset(info, 0, sizeof *info);
    const uintptr_t process = handles_.Next();
    const uintptr_t thread = handles_.Next();
    processHandles_.insert(process);
    processHandles_.insert(thread);
    // Only the process handle is tied to the record, so only a wait on it can mark "(waited for)".
    startedChanges_[process] = change;
    info->hProcess = reinterpret_cast<HANDLE>(process);
    info->hThread = reinterpret_cast<HANDLE>(thread);
}

std::string PlannedProcesses::Narrow(LPCWSTR text) {
    if (!text)
        return "";
    // The call may write at most sizeof - 1 bytes, so the last byte stays zero. Text too long for
    // the buffer makes the conversion fail with a count of 0, which gives an empty string.
    char narrow[2 * MAX_PATH + 64] = {0};
    const int count =
        next_.WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    return count > 0 ? std::string(narrow) : std::string();
}

void PlannedProcesses::Sleep(DWORD) {
    // Nothing runs in a plan that waiting would let finish.
}

// ---- services ---------------------------------------------------------------------------

SC_HANDLE PlannedProcesses::OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    // The real handle comes from the machine. Its name is kept for start and stop records, and a
    // null name is stored as empty.
    SC_HANDLE service = next_.OpenServiceA(manager, name, access);
    if (service)
        services_[reinterpret_cast<uintptr_t>(service)] = name ? name : "";
    return service;
}

BOOL PlannedProcesses::StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
    // A handle not opened here gives an empty name, which is then recorded. In every case nothing
    // starts on the machine.
    auto found = services_.find(reinterpret_cast<uintptr_t>(service));
    const std::string name = found == services_.end() ? std::string() : found->second;
    // Clearing the mark lets QueryServiceStatus report the machine's state again.
    stoppedServices_.erase(Fold(name));
    record_.Add(ChangeKind::StartService, name);
    return TRUE;
}

BOOL PlannedProcesses::ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    auto found = services_.find(reinterpret_cast<uintptr_t>(service));
    // Only stop requests on handles opened here are planned; pause and other controls go on to the
    // machine.
    if (found == services_.end() || control != SERVICE_CONTROL_STOP)
        return next_.ControlService(service, control, status);
    SERVICE_STATUS now{};
    if (!next_.QueryServiceStatus(service, &now))
        return FALSE;
    // A second stop in the plan, or a stop of a service already stopped on the machine, fails with
    // ERROR_SERVICE_NOT_ACTIVE.
    if (stoppedServices_.count(Fold(found->second)) || now.dwCurrentState == SERVICE_STOPPED)
        return Fail(next_, ERROR_SERVICE_NOT_ACTIVE);
    stoppedServices_.insert(Fold(found->second));
    record_.Add(ChangeKind::StopService, found->second);
    if (status) {
        *status = now;
        // The caller gets the machine's real status, shown as stopping.
        status->dwCurrentState = SERVICE_STOP_PENDING;
    }
    return TRUE;
}

BOOL PlannedProcesses::QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    if (!next_.QueryServiceStatus(service, status))
        return FALSE;
    auto found = services_.find(reinterpret_cast<uintptr_t>(service));
    if (found != services_.end() && stoppedServices_.count(Fold(found->second)))
        status->dwCurrentState = SERVICE_STOPPED;
    return TRUE;
}

BOOL PlannedProcesses::CloseServiceHandle(SC_HANDLE handle) {
    // The stop mark is kept by name, so a handle opened later to the same service still sees it
    // stopped.
    services_.erase(reinterpret_cast<uintptr_t>(handle));
    return next_.CloseServiceHandle(handle);
}

// ---- windows ----------------------------------------------------------------------------

HWND PlannedProcesses::FindWindowA(LPCSTR className, LPCSTR title) {
    HWND window = next_.FindWindowA(className, title);
    // Titles are kept only for windows found by title; windows found by class alone are recorded
    // by their handle number.
    if (window && title)
        windowTitles_[reinterpret_cast<uintptr_t>(window)] = title;
    return window;
}

LRESULT PlannedProcesses::SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM) {
    // A message to another program's window makes it act (a tool closes, the
    // watcher hears of the run): recorded, not sent.
    auto title = windowTitles_.find(reinterpret_cast<uintptr_t>(window));
    char text[96];
    // For example, message 0x0010 with wParam 0 reads "message 0x0010 (0)". lParam is not
    // recorded.
    std::snprintf(text, sizeof text, "message 0x%04X (%lu)", message,
                  static_cast<unsigned long>(wParam));
    record_.Add(ChangeKind::Send, text,
                "to the window " + (title != windowTitles_.end()
                                        ? Quote(title->second)
                                        : std::to_string(reinterpret_cast<uintptr_t>(window))));
    // Every message answers 0, as if the window had handled it with that result.
    return 0;
}

// ---- threads ----------------------------------------------------------------------------

BOOL PlannedProcesses::BeginThread(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    // A plan runs on one thread; the step runs here and now.
    procedure(argument);
    return TRUE;
}

HANDLE PlannedProcesses::StartWorker(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    // A plan runs on one thread: the work is done here and now.
    procedure(argument);
    // The handle is the address of a member, not a kernel object; JoinWorker ignores it because
    // the work has already ended.
    return &workDoneInPlace_;
}

void PlannedProcesses::JoinWorker(HANDLE) {}

}  // namespace plan
