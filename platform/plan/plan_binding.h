// The plan of a run ("/Plan"): a binding over the machine's own that lets the
// run go through its whole sequence against the machine as it is, with the
// decisions it would take there, but records every call that would change
// the machine instead of making it. Reads see what the plan recorded (a
// value written and read back, a file placed for the later steps, a process
// ended, a service stopped), so the run takes the path it would take for
// real. No step of the run knows whether it is planning.
//
// What the run starts is not run: a started program is recorded with its
// command line and answers at once when waited for; what it would do itself
// is not in the plan. No message box is shown: the question is recorded with
// its default button's answer. Nothing is written but the log and the plan.
//
// The binding keeps the record and hands each call to the part of the plan
// that answers it: the planned files (planned_files.h), registry
// (planned_registry.h), processes, services and windows
// (planned_processes.h), certificates (planned_certificates.h) and the shell
// links it hands out (plan_shell_link.h); plan_binding_calls.cpp hands the
// calls on. The report is plan_report.cpp.
#pragma once

#include <string>
#include <vector>

#include "platform/binding.h"
#include "platform/plan/plan_common.h"
#include "platform/plan/plan_record.h"
#include "platform/plan/plan_shell_link.h"
#include "platform/plan/planned_certificates.h"
#include "platform/plan/planned_files.h"
#include "platform/plan/planned_processes.h"
#include "platform/plan/planned_registry.h"

namespace plan {

class PlanBinding : public os::ForwardingBinding {
  public:
    explicit PlanBinding(os::Binding& next);
    ~PlanBinding() override;
    PlanBinding(const PlanBinding&) = delete;
    PlanBinding& operator=(const PlanBinding&) = delete;

    const std::vector<Change>& Changes() const { return record_.Changes(); }
    std::vector<FileOutcome> FileOutcomes() const { return files_.Outcomes(); }
    std::vector<KeyOutcome> KeyOutcomes() const { return registry_.KeyOutcomes(); }
    std::vector<ValueOutcome> ValueOutcomes() const { return registry_.ValueOutcomes(); }

    // The plan as UTF-8 text in English, grouped by the run's steps, with the
    // summary and the exit code at its end; or the same as JSON.
    std::string Text(const std::string& heading, int exitCode, const std::string& reason) const;
    std::string Json(const std::string& heading, int exitCode, const std::string& reason) const;

    // ---- registry ----
    LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                       PHKEY result) override;
    LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) override;
    LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                         REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                         LPDWORD disposition) override;
    LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                        DWORD size) override;
    LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD size) override;
    LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                          LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                          LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                          LPDWORD securityDescriptorSize, PFILETIME lastWrite) override;
    LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                       LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite) override;
    LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD size) override;
    LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                        DWORD size) override;
    LONG RegDeleteValueA(HKEY key, LPCSTR name) override;
    LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) override;
    LONG RegCloseKey(HKEY key) override;

    // ---- functions Windows offers only on some versions ----
    BOOL Wow64DisableWow64FsRedirection(PVOID* previous) override;
    BOOL Wow64RevertWow64FsRedirection(PVOID previous) override;
    LONG RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD reserved) override;

    // ---- the run's steps, by which the plan groups its changes ----
    void NoteRunStep(LPCSTR name, BOOL starting) override;

    // ---- files and folders ----
    BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) override;
    BOOL RemoveDirectoryA(LPCSTR path) override;
    BOOL CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) override;
    BOOL DeleteFileA(LPCSTR path) override;
    BOOL MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) override;
    BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) override;
    DWORD GetFileAttributesA(LPCSTR path) override;
    HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) override;
    BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) override;
    BOOL FindClose(HANDLE find) override;
    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override;
    BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                   LPOVERLAPPED overlapped) override;
    BOOL ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                  LPOVERLAPPED overlapped) override;
    DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) override;
    BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) override;
    BOOL GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION what,
                                 PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                 LPDWORD needed) override;
    NTSTATUS NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                          PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation, ULONG fileAttributes,
                          ULONG share, ULONG disposition, ULONG options, PVOID extended,
                          ULONG extendedLength) override;
    NTSTATUS NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                  ULONG length, FILE_INFORMATION_CLASS kind) override;
    BOOL CloseHandle(HANDLE handle) override;
    UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR result) override;
    BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create) override;
    BOOL PathFileExistsA(LPCSTR path) override;
    void SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) override;
    DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) override;
    BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) override;
    BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                          PSECURITY_DESCRIPTOR descriptor) override;

    // ---- processes, services, windows ----
    BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) override;
    BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) override;
    HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId) override;
    BOOL TerminateProcess(HANDLE process, UINT exitCode) override;
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
    BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                        LPSECURITY_ATTRIBUTES processSecurity, LPSECURITY_ATTRIBUTES threadSecurity,
                        BOOL inherit, DWORD flags, LPVOID environment, LPCSTR folder,
                        LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) override;
    BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                              LPSECURITY_ATTRIBUTES processSecurity,
                              LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                              LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                              LPPROCESS_INFORMATION info) override;
    BOOL CreateProcessWithTokenW(HANDLE token, DWORD logonFlags, LPCWSTR application,
                                 LPWSTR commandLine, DWORD flags, LPVOID environment,
                                 LPCWSTR folder, LPSTARTUPINFOW startup,
                                 LPPROCESS_INFORMATION info) override;
    void Sleep(DWORD milliseconds) override;
    SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) override;
    BOOL StartServiceA(SC_HANDLE service, DWORD count, LPCSTR* arguments) override;
    BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) override;
    BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) override;
    BOOL CloseServiceHandle(SC_HANDLE handle) override;
    HWND FindWindowA(LPCSTR className, LPCSTR title) override;
    LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL BeginThread(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) override;
    HANDLE StartWorker(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) override;
    void JoinWorker(HANDLE worker) override;

    // ---- shell links, certificates, questions ----
    HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                             LPVOID* object) override;
    HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY cryptProvider,
                             DWORD flags, const void* parameter) override;
    PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) override;
    BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) override;
    int ShowMessage(HWND parent, const char* text, const char* caption, UINT style) override;
    int ShowMessageDefault(const char* text, UINT style) override;

  private:
    Recorder record_;
    HandleNumbers handles_;
    const bool is64BitWindows_;
    PlannedProcesses processes_;
    PlannedRegistry registry_;
    PlannedFiles files_;
    PlannedCertificates certificates_;
    PlanShellLinks shellLinks_;
};

}  // namespace plan
