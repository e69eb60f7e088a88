// The calls of the platform seam that the parts of the plan answer: the
// binding hands each to its part.
#include "platform/plan/plan_binding.h"

namespace plan {

// ---- registry ---------------------------------------------------------------------------

LONG PlanBinding::RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                PHKEY result) {
    // The registry part answers every registry call of this binding, so a key handle it hands out
    // here is the one it sees again in the value, enumeration, delete and close calls below. It
    // was made with the shared handle numbers and with the 64-bit finding from start-up.
    return registry_.RegOpenKeyExA(key, subKey, options, access, result);
}

LONG PlanBinding::RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return registry_.RegOpenKeyA(key, subKey, result);
}

// Creating a key goes to the same part as the opens and queries, so the run's later reads of that
// key see what the plan recorded rather than what the machine holds.
LONG PlanBinding::RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                  DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                                  PHKEY result, LPDWORD disposition) {
    return registry_.RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security,
                                     result, disposition);
}

LONG PlanBinding::RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD size) {
    return registry_.RegSetValueExA(key, name, reserved, type, data, size);
}

LONG PlanBinding::RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type,
                                   LPBYTE data, LPDWORD size) {
    return registry_.RegQueryValueExA(key, name, reserved, type, data, size);
}

LONG PlanBinding::RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                                   LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                                   LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                                   LPDWORD securityDescriptorSize, PFILETIME lastWrite) {
    return registry_.RegQueryInfoKeyA(key, keyClass, classSize, reserved, subKeys, maxSubKeyLen,
                                      maxClassLen, values, maxValueNameLen, maxValueLen,
                                      securityDescriptorSize, lastWrite);
}

LONG PlanBinding::RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                LPDWORD reserved, LPSTR keyClass, LPDWORD classSize,
                                PFILETIME lastWrite) {
    return registry_.RegEnumKeyExA(key, index, name, nameSize, reserved, keyClass, classSize,
                                   lastWrite);
}

// The wide query and set go to the same registry part as the narrow forms, not to the machine
// below.
LONG PlanBinding::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                   LPBYTE data, LPDWORD size) {
    return registry_.RegQueryValueExW(key, name, reserved, type, data, size);
}

LONG PlanBinding::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD size) {
    return registry_.RegSetValueExW(key, name, reserved, type, data, size);
}

LONG PlanBinding::RegDeleteValueA(HKEY key, LPCSTR name) {
    return registry_.RegDeleteValueA(key, name);
}

LONG PlanBinding::RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return registry_.RegDeleteKeyA(key, subKey);
}

LONG PlanBinding::RegCloseKey(HKEY key) {
    return registry_.RegCloseKey(key);
}

// RegDeleteKeyExA is one of the calls Windows offers only on some versions. Here the registry part
// answers it, just as it answers RegDeleteKeyA, instead of the call passing to the machine below.
LONG PlanBinding::RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD reserved) {
    return registry_.RegDeleteKeyExA(key, subKey, access, reserved);
}

// ---- files and folders ------------------------------------------------------------------

BOOL PlanBinding::CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    // Every file and folder call from here on goes to the files part. That part was made after the
    // registry and process parts and holds both, and the WOW64 switches in plan_binding.cpp report
    // the thread's redirection state to it.
    return files_.CreateDirectoryA(path, security);
}

BOOL PlanBinding::RemoveDirectoryA(LPCSTR path) {
    return files_.RemoveDirectoryA(path);
}

BOOL PlanBinding::CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) {
    return files_.CopyFileA(source, target, failIfExists);
}

BOOL PlanBinding::DeleteFileA(LPCSTR path) {
    return files_.DeleteFileA(path);
}

BOOL PlanBinding::MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) {
    return files_.MoveFileExA(source, target, flags);
}

BOOL PlanBinding::SetFileAttributesA(LPCSTR path, DWORD attributes) {
    return files_.SetFileAttributesA(path, attributes);
}

// Attribute queries go to the same part as the changes above, so a folder planned by
// CreateDirectoryA is found by a later read.
DWORD PlanBinding::GetFileAttributesA(LPCSTR path) {
    return files_.GetFileAttributesA(path);
}

// A find handle from here is ended by FindClose below, which goes to the same part; it does not
// pass through CloseHandle.
HANDLE PlanBinding::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    return files_.FindFirstFileA(pattern, data);
}

BOOL PlanBinding::FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    return files_.FindNextFileA(find, data);
}

BOOL PlanBinding::FindClose(HANDLE find) {
    return files_.FindClose(find);
}

// A handle from here is closed through PlanBinding::CloseHandle. That call asks the files part
// first and hands the handle to the process part only when the files part does not claim it.
HANDLE PlanBinding::CreateFileA(LPCSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
    return files_.CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

BOOL PlanBinding::WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
    return files_.WriteFile(file, data, size, written, overlapped);
}

BOOL PlanBinding::ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                           LPOVERLAPPED overlapped) {
    return files_.ReadFile(file, data, size, read, overlapped);
}

DWORD PlanBinding::SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    return files_.SetFilePointer(file, distance, distanceHigh, method);
}

BOOL PlanBinding::GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    return files_.GetFileInformationByHandle(file, info);
}

BOOL PlanBinding::GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION what,
                                          PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                          LPDWORD needed) {
    return files_.GetKernelObjectSecurity(object, what, descriptor, size, needed);
}

// The allocation size, the file attributes and the extended-attribute buffer and length are
// dropped, unnamed. The files part decides with the access, the object attributes, the share,
// disposition and options alone, and gets the status block itself.
NTSTATUS PlanBinding::NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                   PIO_STATUS_BLOCK status, PLARGE_INTEGER, ULONG, ULONG share,
                                   ULONG disposition, ULONG options, PVOID, ULONG) {
    return files_.NtCreateFile(file, access, attributes, status, share, disposition, options);
}

// Unlike NtCreateFile, the files part here does not get the status block; the binding copies the
// part's answer into it. A null block is allowed and is left unwritten. The answer is returned
// either way: kStatusSharingViolation, for example, ends up both in status->Status and as the
// result.
NTSTATUS PlanBinding::NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                           ULONG length, FILE_INFORMATION_CLASS kind) {
    const NTSTATUS result = files_.NtSetInformationFile(file, information, length, kind);
    if (status)
        status->Status = result;
    return result;
}

// The temporary name comes from the files part rather than the machine below. With unique 0,
// Windows itself would create the file.
UINT PlanBinding::GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR result) {
    return files_.GetTempFileNameA(folder, prefix, unique, result);
}

// Special folder paths are answered by the files part, which knows from start-up whether Windows
// is 64-bit; the create flag is passed on with the rest.
BOOL PlanBinding::SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create) {
    return files_.SHGetSpecialFolderPathA(owner, path, folder, create);
}

BOOL PlanBinding::PathFileExistsA(LPCSTR path) {
    return files_.PathFileExistsA(path);
}

void PlanBinding::SHChangeNotify(LONG eventId, UINT flags, LPCVOID item1, LPCVOID item2) {
    files_.SHChangeNotify(eventId, flags, item1, item2);
}

DWORD PlanBinding::GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    return files_.GetFileVersionInfoSizeA(path, handle);
}

BOOL PlanBinding::GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    return files_.GetFileVersionInfoA(path, handle, size, data);
}

// Setting security on a path is a change to the machine, so it goes to the files part along with
// the other planned file changes.
BOOL PlanBinding::SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                                   PSECURITY_DESCRIPTOR descriptor) {
    return files_.SetFileSecurityA(path, what, descriptor);
}

// ---- processes, services, windows and threads -------------------------------------------

BOOL PlanBinding::Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    // Process enumeration goes to the process part. That part shares the handle numbers with the
    // files and registry parts and keeps the processes the plan records as ended.
    return processes_.Process32First(snapshot, entry);
}

BOOL PlanBinding::Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return processes_.Process32Next(snapshot, entry);
}

// PlanBinding::CloseHandle gives a process handle from here to the process part only after the
// files part has declined it.
HANDLE PlanBinding::OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    return processes_.OpenProcess(access, inherit, processId);
}

BOOL PlanBinding::TerminateProcess(HANDLE process, UINT exitCode) {
    return processes_.TerminateProcess(process, exitCode);
}

// Waits go to the process part, the same part that handed out the process handles from the create
// calls below.
DWORD PlanBinding::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return processes_.WaitForSingleObject(handle, milliseconds);
}

// All three ways of starting a program go to the same part with every argument unchanged: the
// narrow form, the form as a user, and the wide form with a token.
BOOL PlanBinding::CreateProcessA(LPCSTR application, LPSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processSecurity,
                                 LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                                 LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                                 LPPROCESS_INFORMATION info) {
    return processes_.CreateProcessA(application, commandLine, processSecurity, threadSecurity,
                                     inherit, flags, environment, folder, startup, info);
}

BOOL PlanBinding::CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                                       LPSECURITY_ATTRIBUTES processSecurity,
                                       LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit,
                                       DWORD flags, LPVOID environment, LPCSTR folder,
                                       LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    return processes_.CreateProcessAsUserA(token, application, commandLine, processSecurity,
                                           threadSecurity, inherit, flags, environment, folder,
                                           startup, info);
}

BOOL PlanBinding::CreateProcessWithTokenW(HANDLE token, DWORD logonFlags, LPCWSTR application,
                                          LPWSTR commandLine, DWORD flags, LPVOID environment,
                                          LPCWSTR folder, LPSTARTUPINFOW startup,
                                          LPPROCESS_INFORMATION info) {
    return processes_.CreateProcessWithTokenW(token, logonFlags, application, commandLine, flags,
                                              environment, folder, startup, info);
}

// Sleep is answered by the process part, not by the machine below.
void PlanBinding::Sleep(DWORD milliseconds) {
    processes_.Sleep(milliseconds);
}

// Service handles from here are closed by CloseServiceHandle to the same part, not by the
// binding's CloseHandle.
SC_HANDLE PlanBinding::OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    return processes_.OpenServiceA(manager, name, access);
}

BOOL PlanBinding::StartServiceA(SC_HANDLE service, DWORD count, LPCSTR* arguments) {
    return processes_.StartServiceA(service, count, arguments);
}

BOOL PlanBinding::ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    return processes_.ControlService(service, control, status);
}

BOOL PlanBinding::QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    return processes_.QueryServiceStatus(service, status);
}

BOOL PlanBinding::CloseServiceHandle(SC_HANDLE handle) {
    return processes_.CloseServiceHandle(handle);
}

// Window lookups and the messages sent to them go to the same part, so a window the run found is
// answered for by the part that found it.
HWND PlanBinding::FindWindowA(LPCSTR className, LPCSTR title) {
    return processes_.FindWindowA(className, title);
}

LRESULT PlanBinding::SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return processes_.SendMessageA(window, message, wParam, lParam);
}

// Thread starts also go to the process part. A worker from StartWorker is waited for with
// JoinWorker, which goes to the same part.
BOOL PlanBinding::BeginThread(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    return processes_.BeginThread(procedure, argument);
}

HANDLE PlanBinding::StartWorker(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    return processes_.StartWorker(procedure, argument);
}

void PlanBinding::JoinWorker(HANDLE worker) {
    processes_.JoinWorker(worker);
}

// ---- certificates -----------------------------------------------------------------------

HCERTSTORE PlanBinding::CertOpenStore(LPCSTR provider, DWORD encoding,
                                      HCRYPTPROV_LEGACY cryptProvider, DWORD flags,
                                      const void* parameter) {
    // The certificates part was made with only the machine below and the record. Opening a store,
    // enumerating it and deleting from it all go to this part, so the certificate a delete is
    // given is one this part handed out.
    return certificates_.CertOpenStore(provider, encoding, cryptProvider, flags, parameter);
}

PCCERT_CONTEXT PlanBinding::CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    return certificates_.CertEnumCertificatesInStore(store, previous);
}

BOOL PlanBinding::CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) {
    return certificates_.CertDeleteCertificateFromStore(certificate);
}

// ---- shell links ------------------------------------------------------------------------

HRESULT PlanBinding::CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                      LPVOID* object) {
    // Shell link objects come from the shell link part, which was made with the files part, so a
    // link saved through an object handed out here goes to the planned files.
    return shellLinks_.CoCreateInstance(clsid, outer, context, iid, object);
}

}  // namespace plan
