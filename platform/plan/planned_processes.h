// Processes, services and windows as the plan sees them. A program the run
// starts is recorded, not run, and answers at once when waited for; a
// process the run ends is recorded and passed over by later snapshots; a
// service stopped is recorded and reported stopped until the run starts it
// again; a message to another program's window is recorded, not sent. Work
// the run gives a thread is done in place: a plan runs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/binding.h"
#include "platform/plan/plan_common.h"
#include "platform/plan/plan_record.h"

namespace plan {

class PlannedProcesses {
  public:
    PlannedProcesses(os::Binding& next, Recorder& record, HandleNumbers& handles);

    // Whether the plan ended the processes of a program (by its image's
    // name): they hold their image no more.
    bool EndedImage(const std::string& name) const;

    BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
    BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);
    HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
    BOOL TerminateProcess(HANDLE process, UINT exitCode);
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
    // Closes a handle of a program the plan started or a process it opened;
    // any other goes on to the machine.
    BOOL CloseHandle(HANDLE handle);
    BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                        LPSECURITY_ATTRIBUTES processSecurity, LPSECURITY_ATTRIBUTES threadSecurity,
                        BOOL inherit, DWORD flags, LPVOID environment, LPCSTR folder,
                        LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info);
    BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                              LPSECURITY_ATTRIBUTES processSecurity,
                              LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                              LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                              LPPROCESS_INFORMATION info);
    BOOL CreateProcessWithTokenW(HANDLE token, DWORD logonFlags, LPCWSTR application,
                                 LPWSTR commandLine, DWORD flags, LPVOID environment,
                                 LPCWSTR folder, LPSTARTUPINFOW startup,
                                 LPPROCESS_INFORMATION info);
    void Sleep(DWORD milliseconds);

    SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
    BOOL StartServiceA(SC_HANDLE service, DWORD count, LPCSTR* arguments);
    BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
    BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
    BOOL CloseServiceHandle(SC_HANDLE handle);

    HWND FindWindowA(LPCSTR className, LPCSTR title);
    LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL BeginThread(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument);
    HANDLE StartWorker(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument);
    void JoinWorker(HANDLE worker);

  private:
    std::string Fold(const std::string& text) const { return plan::Fold(next_, text); }
    void StartedProcess(size_t change, LPPROCESS_INFORMATION info);
    std::string Narrow(LPCWSTR text);
    BOOL PastEnded(HANDLE snapshot, LPPROCESSENTRY32 entry, BOOL ok);

    os::Binding& next_;
    Recorder& record_;
    HandleNumbers& handles_;
    std::set<uintptr_t> processHandles_;          // programs "started": nothing runs
    std::map<uintptr_t, size_t> startedChanges_;  // a started program's record
    std::map<uintptr_t, DWORD> openedProcesses_;
    std::map<DWORD, std::string> processNames_;
    std::set<DWORD> endedProcesses_;
    std::set<std::string> endedImages_;  // folded names of the programs ended
    std::map<uintptr_t, std::string> services_;
    std::set<std::string> stoppedServices_;
    std::map<uintptr_t, std::string> windowTitles_;
    // What StartWorker hands out for work it did in place: a handle that
    // nobody waits on.
    char workDoneInPlace_ = 0;
};

}  // namespace plan
