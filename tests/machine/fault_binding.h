// A layer over the simulated machine that makes one of a run's changes fail
// the way Windows fails it, or stops the run dead there, as a power cut or a
// deployment tool ending the process would.
//
// Every operation that changes the machine (a file made, written, copied,
// moved, deleted or given attributes or an access list, by its path or
// through a handle; a folder made or removed;
// a key made or deleted; a value set or deleted, the restart list among
// them; a shell link saved; a program started or ended; a service started
// or stopped; a certificate deleted) is counted, in the order the run makes
// them. Armed with k and a fault, the k-th such operation:
//  - AccessDenied: fails with ERROR_ACCESS_DENIED (E_ACCESSDENIED for a
//    shell link), changing nothing;
//  - DiskFull: a write or copy fails with ERROR_DISK_FULL after half of its
//    bytes reached the file (a copy leaves its target cut short, whatever
//    stood there before);
//  - SharingViolation: fails with ERROR_SHARING_VIOLATION, changing
//    nothing, where another program holding the file could cause it;
//  - PowerCut: does not happen, and neither does any later change, message
//    or prompt: the process is dead from there on, while its reads still
//    answer so that the code under test runs out without touching the
//    machine again.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/binding.h"

namespace sim {

enum class Fault { AccessDenied, DiskFull, SharingViolation, PowerCut };
const char* ToString(Fault fault);

// One changing operation as the run made it: the call and what it changed.
struct Change {
    std::string call;
    std::string target;
    // The faults this call can meet on Windows (PowerCut always).
    std::vector<Fault> faults;
};

class FaultBinding : public os::ForwardingBinding {
  public:
    explicit FaultBinding(os::Binding& next);
    ~FaultBinding() override;

    // Fails the k-th changing operation (counted from 1) with `fault`; 0
    // fails none and only counts.
    void Arm(size_t k, Fault fault);
    // The changing operations so far, in their order.
    const std::vector<Change>& Changes() const { return changes_; }
    // Whether the armed operation was reached.
    bool Struck() const { return struck_; }
    // After a power cut: nothing reaches the machine any more.
    bool Dead() const { return dead_; }

    LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                         REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                         LPDWORD disposition) override;
    LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                        DWORD size) override;
    LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                        DWORD size) override;
    LONG RegDeleteValueA(HKEY key, LPCSTR name) override;
    LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) override;
    LONG RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD reserved) override;
    BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) override;
    BOOL RemoveDirectoryA(LPCSTR path) override;
    BOOL CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) override;
    BOOL DeleteFileA(LPCSTR path) override;
    BOOL MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) override;
    BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) override;
    UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) override;
    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override;
    BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                   LPOVERLAPPED overlapped) override;
    BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                          PSECURITY_DESCRIPTOR descriptor) override;
    NTSTATUS NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                          PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation, ULONG fileAttributes,
                          ULONG share, ULONG disposition, ULONG options, PVOID extended,
                          ULONG extendedLength) override;
    NTSTATUS NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                  ULONG length, FILE_INFORMATION_CLASS kind) override;
    BOOL TerminateProcess(HANDLE process, UINT exitCode) override;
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
    BOOL StartServiceA(SC_HANDLE service, DWORD count, LPCSTR* arguments) override;
    BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) override;
    BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) override;
    LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    int ShowMessage(HWND parent, const char* text, const char* caption, UINT style) override;
    int ShowMessageDefault(const char* text, UINT style) override;

  private:
    enum class Verdict { Go, Fail, Drop };
    // Counts a changing operation and says what becomes of it; `fault` is
    // the fault it meets when it fails.
    Verdict Gate(const char* call, const std::string& target, std::vector<Fault> faults,
                 Fault* fault = nullptr);
    // Sets the last error as Windows would for the fault.
    void SetError(Fault fault);

    std::vector<Change> changes_;
    size_t armedAt_ = 0;
    Fault armedFault_ = Fault::AccessDenied;
    bool struck_ = false;
    bool dead_ = false;
};

}  // namespace sim
