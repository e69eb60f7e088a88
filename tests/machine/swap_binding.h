// A layer over the simulated machine that plays the standard user who swaps
// a folder under the run: before the k-th call that names a path at or
// below the watched folder, the folder's entries are moved away and the
// folder becomes a junction to another folder (the system directory), so
// that every later path through it lands there. Calls through handles the
// run already holds are untouched, as on Windows.
//
// The swap ignores the folder's access list and the run's handles on
// purpose: it is the worst a run can meet between two of its path calls,
// and what it proves is that no path call below such a folder changes what
// the junction leads to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/binding.h"

namespace sim {

class Machine;

// Turns `folder` (a physical path) into a junction to `target`: its entries
// moved below `quarantine` (their open handles with them), the folder's own
// entry (and its handles) staying where it is. A folder that is not there
// is made as the junction.
void SwapForJunction(Machine& machine, const std::string& folder, const std::string& target,
                     const std::string& quarantine);

class SwapBinding : public os::ForwardingBinding {
  public:
    SwapBinding(os::Binding& next, std::string folder, std::string target);

    // Swaps before the k-th path call below the folder (counted from 1); 0
    // swaps never and only counts.
    void Arm(size_t k) { armedAt_ = k; }
    // The path calls below the folder so far: "Call path".
    const std::vector<std::string>& Calls() const { return calls_; }
    // The first names below the folder that those calls named.
    const std::vector<std::string>& Names() const { return names_; }
    bool Struck() const { return struck_; }

    BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) override;
    BOOL RemoveDirectoryA(LPCSTR path) override;
    BOOL CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) override;
    BOOL DeleteFileA(LPCSTR path) override;
    BOOL MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) override;
    BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) override;
    DWORD GetFileAttributesA(LPCSTR path) override;
    HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) override;
    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override;
    UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) override;
    BOOL PathFileExistsA(LPCSTR path) override;
    BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                          PSECURITY_DESCRIPTOR descriptor) override;
    DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) override;
    BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) override;
    BOOL SetCurrentDirectoryA(LPCSTR path) override;
    NTSTATUS NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                          PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation, ULONG fileAttributes,
                          ULONG share, ULONG disposition, ULONG options, PVOID extended,
                          ULONG extendedLength) override;
    BOOL CreateProcessA(LPCSTR application, LPSTR commandLine,
                        LPSECURITY_ATTRIBUTES processSecurity, LPSECURITY_ATTRIBUTES threadSecurity,
                        BOOL inherit, DWORD flags, LPVOID environment, LPCSTR folder,
                        LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) override;
    BOOL CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                              LPSECURITY_ATTRIBUTES processSecurity,
                              LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                              LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                              LPPROCESS_INFORMATION info) override;

  private:
    // Counts a call if one of its paths lies at or below the folder, and
    // swaps before the armed one.
    void Before(const char* call, LPCSTR first, LPCSTR second = nullptr);

    std::string folder_;  // folded, without a closing backslash
    std::string target_;
    std::vector<std::string> calls_;
    std::vector<std::string> names_;
    size_t armedAt_ = 0;
    bool struck_ = false;
};

}  // namespace sim
