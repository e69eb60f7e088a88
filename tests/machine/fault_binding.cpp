/*
 * Every changing call passes through Gate before it reaches next_. Gate appends the call to
 * changes_ and compares the count with the armed index to return Go, Fail or Drop. On Go the call
 * is forwarded unchanged. On Fail it returns a Windows-style failure without forwarding: a last
 * error for BOOL and HANDLE calls, the error code itself for the registry, an NTSTATUS for the Nt
 * calls and an HRESULT for shell links. On Drop it reports a power cut, and from then on dead_
 * stays set, so every later gated call, message and prompt fails without touching the machine,
 * while ungated reads keep forwarding.
 */
#include "tests/machine/fault_binding.h"

#include <cwchar>

#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

// The faults each kind of call can meet besides PowerCut, which Gate always adds: a plain denial,
// or a denial or a file held by another program, or, for file copies, any of the three file
// faults.
const std::vector<Fault> kDenied = {Fault::AccessDenied};
const std::vector<Fault> kDeniedOrHeld = {Fault::AccessDenied, Fault::SharingViolation};
const std::vector<Fault> kAnyFileFault = {Fault::AccessDenied, Fault::DiskFull,
                                          Fault::SharingViolation};

// Names a registry key for the change list. The predefined roots get short names, and a simulated
// key handle is named by recursing on its root and adding its path: a handle with root HKLM and
// path "Software\\App" gives "HKLM\\Software\\App". A handle the machine does not know gives
// "(key)".
std::string KeyName(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return "HKLM";
    if (key == HKEY_CURRENT_USER)
        return "HKCU";
    if (key == HKEY_CLASSES_ROOT)
        return "HKCR";
    auto handle = LookUp(reinterpret_cast<uintptr_t>(key), Machine::Handle::kKey);
    if (!handle)
        return "(key)";
    return KeyName(handle->root) + "\\" + handle->path;
}

// A null value or subkey name still gets the separator: Under(HKEY_CURRENT_USER, nullptr) gives
// "HKCU\\".
std::string Under(HKEY key, LPCSTR name) {
    return KeyName(key) + "\\" + (name ? name : "");
}

std::string Narrow(LPCWSTR text) {
    return text ? NarrowText(text) : std::string();
}

// Files opened through the simulated machine are named by their stored path, and any other handle
// by "(file)".
std::string FileName(HANDLE file) {
    auto handle = LookUp(reinterpret_cast<uintptr_t>(file), Machine::Handle::kFile);
    return handle ? handle->path : "(file)";
}

// Counts as a change any access that could alter the file or its entry, so an open for deletion or
// for a new access list or owner is gated as well as one for writing data.
bool Writes(DWORD access) {
    return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE |
                      WRITE_DAC | WRITE_OWNER)) != 0;
}

}  // namespace

// Any value outside the first three, PowerCut included, reads as "power cut".
const char* ToString(Fault fault) {
    switch (fault) {
        case Fault::AccessDenied:
            return "access denied";
        case Fault::DiskFull:
            return "disk full";
        case Fault::SharingViolation:
            return "sharing violation";
        case Fault::PowerCut:
        default:
            return "power cut";
    }
}

// The shell link hook lives on the machine, not in the binding chain, so the lambda first checks
// that this layer is the active binding; otherwise a save is neither counted nor failed. A dropped
// save answers E_FAIL, and a failed one answers the HRESULT of its fault.
FaultBinding::FaultBinding(os::Binding& next) : ForwardingBinding(next) {
    Current().onLinkSave = [this](const std::string& path) -> HRESULT {
        // Only while this layer is the one the run calls.
        if (&os::Active() != this)
            return S_OK;
        // Only a Fail verdict fills this in; the starting value is never read on the Go or Drop
        // paths.
        Fault fault = Fault::AccessDenied;
        switch (Gate("IPersistFile::Save", path, {Fault::AccessDenied, Fault::DiskFull}, &fault)) {
            case Verdict::Go:
                return S_OK;
            case Verdict::Drop:
                return E_FAIL;
            case Verdict::Fail:
            default:
                return fault == Fault::DiskFull ? HRESULT_FROM_WIN32(ERROR_DISK_FULL)
                                                : E_ACCESSDENIED;
        }
    };
}

// Clears the hook so that the lambda, which captures this, is not called after the binding is
// gone.
FaultBinding::~FaultBinding() {
    Current().onLinkSave = nullptr;
}

// Only moves the target: changes_, struck_ and dead_ keep their values, so the count of a later
// strike includes every change made since construction.
void FaultBinding::Arm(size_t k, Fault fault) {
    armedAt_ = k;
    armedFault_ = fault;
}

// Works on a copy of the fault list, so adding PowerCut never changes the shared lists above.
FaultBinding::Verdict FaultBinding::Gate(const char* call, const std::string& target,
                                         std::vector<Fault> faults, Fault* fault) {
    // After a power cut the call is neither recorded nor forwarded, so Changes() ends with the
    // change that was cut.
    if (dead_)
        return Verdict::Drop;
    faults.push_back(Fault::PowerCut);
    changes_.push_back({call, target, faults});
    // The count includes this call, so k is 1-based. After Arm(3, Fault::DiskFull) the first two
    // calls go, the third is struck and the fourth (size 4) goes again. With k = 0 no call is
    // struck, because the size is at least 1 here.
    if (changes_.size() != armedAt_)
        return Verdict::Go;
    struck_ = true;
    // A power cut strikes whatever the call is, since PowerCut is in every list.
    if (armedFault_ == Fault::PowerCut) {
        dead_ = true;
        return Verdict::Drop;
    }
    // An armed fault the call cannot meet lets the call go through, yet the strike is still
    // reported. DiskFull armed on a DeleteFileA, for example, deletes the file and sets Struck().
    bool applies = false;
    for (Fault candidate : faults)
        applies = applies || candidate == armedFault_;
    if (!applies)
        return Verdict::Go;
    // The registry gate passes no pointer, because its errors do not depend on which fault struck.
    if (fault)
        *fault = armedFault_;
    return Verdict::Fail;
}

// The last error goes to the next layer, where later GetLastError calls read it. A power cut shows
// as ERROR_NOT_READY, the error a dead device gives.
void FaultBinding::SetError(Fault fault) {
    switch (fault) {
        case Fault::DiskFull:
            next_.SetLastError(ERROR_DISK_FULL);
            break;
        case Fault::SharingViolation:
            next_.SetLastError(ERROR_SHARING_VIOLATION);
            break;
        case Fault::PowerCut:
            next_.SetLastError(ERROR_NOT_READY);
            break;
        case Fault::AccessDenied:
        default:
            next_.SetLastError(ERROR_ACCESS_DENIED);
            break;
    }
}

// What a dead process's call answers: a failure that changed nothing.
#define DEAD_OR_FAILED(verdict, fault, failure)                               \
    do {                                                                      \
        if ((verdict) != Verdict::Go) {                                       \
            SetError((verdict) == Verdict::Drop ? Fault::PowerCut : (fault)); \
            return failure;                                                   \
        }                                                                     \
    } while (false)

// Registry answers carry their error as the result.
#define REGISTRY_GATE(call, target)                          \
    do {                                                     \
        const Verdict verdict = Gate(call, target, kDenied); \
        if (verdict == Verdict::Drop)                        \
            return ERROR_NOT_READY;                          \
        if (verdict == Verdict::Fail)                        \
            return ERROR_ACCESS_DENIED;                      \
    } while (false)

// The out-handle is cleared before the gate, so a failed or dropped create never leaves a stale
// handle for the caller.
LONG FaultBinding::RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                   DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                                   PHKEY result, LPDWORD disposition) {
    if (result)
        *result = nullptr;
    REGISTRY_GATE("RegCreateKeyExA", Under(key, subKey));
    return next_.RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security, result,
                                 disposition);
}

LONG FaultBinding::RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                  const BYTE* data, DWORD size) {
    REGISTRY_GATE("RegSetValueExA", Under(key, name));
    return next_.RegSetValueExA(key, name, reserved, type, data, size);
}

LONG FaultBinding::RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                  const BYTE* data, DWORD size) {
    // The wide value name is narrowed so that the change list holds one kind of string for both
    // variants.
    REGISTRY_GATE("RegSetValueExW", KeyName(key) + "\\" + Narrow(name));
    return next_.RegSetValueExW(key, name, reserved, type, data, size);
}

LONG FaultBinding::RegDeleteValueA(HKEY key, LPCSTR name) {
    REGISTRY_GATE("RegDeleteValueA", Under(key, name));
    return next_.RegDeleteValueA(key, name);
}

LONG FaultBinding::RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    REGISTRY_GATE("RegDeleteKeyA", Under(key, subKey));
    return next_.RegDeleteKeyA(key, subKey);
}

LONG FaultBinding::RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD reserved) {
    REGISTRY_GATE("RegDeleteKeyExA", Under(key, subKey));
    return next_.RegDeleteKeyExA(key, subKey, access, reserved);
}

BOOL FaultBinding::CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("CreateDirectoryA", path, kDenied, &fault), fault, FALSE);
    return next_.CreateDirectoryA(path, security);
}

BOOL FaultBinding::RemoveDirectoryA(LPCSTR path) {
    Fault fault = Fault::AccessDenied;
    // Removing a folder can also meet a sharing violation, as from a program that has the folder
    // open.
    DEAD_OR_FAILED(Gate("RemoveDirectoryA", path, kDeniedOrHeld, &fault), fault, FALSE);
    return next_.RemoveDirectoryA(path);
}

// A copy is recorded under its target, the path it changes, and not under its source.
BOOL FaultBinding::CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) {
    Fault fault = Fault::AccessDenied;
    const Verdict verdict = Gate("CopyFileA", target, kAnyFileFault, &fault);
    // A disk-full copy first runs in full below, so the old target is replaced. It is then cut to
    // half its size, so a 10-byte source leaves 5 bytes. If the real copy fails, its own failure
    // and last error stand.
    if (verdict == Verdict::Fail && fault == Fault::DiskFull) {
        // The copy runs until the disk is full: its target holds the first
        // half of the bytes, and what stood there before is gone.
        if (!next_.CopyFileA(source, target, failIfExists))
            return FALSE;
        Machine& m = Current();
        // A target the machine cannot resolve to a file is left as the copy made it, and the call
        // still fails with disk full.
        if (FileEntry* copy = m.File(m.Resolve(target)))
            copy->data.resize(copy->data.size() / 2);
        SetError(Fault::DiskFull);
        return FALSE;
    }
    DEAD_OR_FAILED(verdict, fault, FALSE);
    return next_.CopyFileA(source, target, failIfExists);
}

BOOL FaultBinding::DeleteFileA(LPCSTR path) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("DeleteFileA", path, kDeniedOrHeld, &fault), fault, FALSE);
    return next_.DeleteFileA(path);
}

// A move delayed until restart only adds a line to the restart list, so it is recorded under its
// own call name and can only be denied. Either form is recorded under its source, or under an
// empty name when the source is null.
BOOL FaultBinding::MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) {
    Fault fault = Fault::AccessDenied;
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // A line of the restart list: a registry write.
        DEAD_OR_FAILED(Gate("MoveFileExA(at restart)", source ? source : "", kDenied, &fault),
                       fault, FALSE);
    } else {
        DEAD_OR_FAILED(Gate("MoveFileExA", source ? source : "", kDeniedOrHeld, &fault), fault,
                       FALSE);
    }
    return next_.MoveFileExA(source, target, flags);
}

BOOL FaultBinding::SetFileAttributesA(LPCSTR path, DWORD attributes) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("SetFileAttributesA", path, kDenied, &fault), fault, FALSE);
    return next_.SetFileAttributesA(path, attributes);
}

// Only a zero unique number makes the function create the file, so only that form counts as a
// change. The failure answer is 0, as for a failed GetTempFileNameA.
UINT FaultBinding::GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
    if (unique == 0) {
        // Makes the file it names.
        Fault fault = Fault::AccessDenied;
        DEAD_OR_FAILED(Gate("GetTempFileNameA", folder ? folder : "", kDenied, &fault), fault, 0);
    }
    return next_.GetTempFileNameA(folder, prefix, unique, name);
}

// An open for reading of an existing file passes uncounted, and it keeps working after a power
// cut, so the code under test can still read.
HANDLE FaultBinding::CreateFileA(LPCSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE templateFile) {
    if (Writes(access) || disposition != OPEN_EXISTING) {
        Fault fault = Fault::AccessDenied;
        DEAD_OR_FAILED(Gate("CreateFileA", path, kDeniedOrHeld, &fault), fault,
                       INVALID_HANDLE_VALUE);
    }
    return next_.CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

BOOL FaultBinding::WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                             LPOVERLAPPED overlapped) {
    // The written count is zeroed first, so a gated failure reports no bytes written.
    if (written)
        *written = 0;
    Fault fault = Fault::DiskFull;
    // Writing data can only run out of space here: an armed AccessDenied or SharingViolation lets
    // the write go through and still counts as struck.
    const Verdict verdict = Gate("WriteFile", FileName(file), {Fault::DiskFull}, &fault);
    // The free space is capped at half the request for this one write and then restored, so the
    // next layer writes as much as fits and answers as it would for a full disk. A 4096-byte write
    // is capped at 2048 bytes.
    if (verdict == Verdict::Fail) {
        // Half of the bytes fit, as the disk's last free space.
        Machine& m = Current();
        const std::optional<uint64_t> space = m.diskSpaceLeft;
        m.diskSpaceLeft = size / 2;
        const BOOL wrote = next_.WriteFile(file, data, size, written, overlapped);
        m.diskSpaceLeft = space;
        return wrote;
    }
    DEAD_OR_FAILED(verdict, fault, FALSE);
    return next_.WriteFile(file, data, size, written, overlapped);
}

BOOL FaultBinding::SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                                    PSECURITY_DESCRIPTOR descriptor) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("SetFileSecurityA", path, kDenied, &fault), fault, FALSE);
    return next_.SetFileSecurityA(path, what, descriptor);
}

namespace {

// What an NT status says for a fault.
NTSTATUS StatusOf(Fault fault) {
    // The NT counterparts of the Win32 errors that SetError sets for the same faults.
    switch (fault) {
        case Fault::DiskFull:
            return os::kStatusDiskFull;
        case Fault::SharingViolation:
            return os::kStatusSharingViolation;
        case Fault::PowerCut:
            return os::kStatusDeviceNotReady;
        case Fault::AccessDenied:
        default:
            return os::kStatusAccessDenied;
    }
}

// An entry opened through a handle, for the list of changes: its folder's
// path and its name.
std::string EntryName(const OBJECT_ATTRIBUTES* attributes) {
    // UNICODE_STRING lengths are in bytes and the buffer need not end in a NUL, so the name is
    // built from Length divided by the size of a WCHAR. A name opened relative to a folder handle
    // gets that folder's path in front of it.
    if (!attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer)
        return "(entry)";
    const std::string name = NarrowText(std::wstring(
        attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(WCHAR)));
    return attributes->RootDirectory ? FileName(attributes->RootDirectory) + "\\" + name : name;
}

}  // namespace

// FILE_OPEN here plays the part of OPEN_EXISTING in CreateFileA. The failure goes out as a status
// with the out-handle nulled, and the last error is not set.
NTSTATUS FaultBinding::NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                    PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation,
                                    ULONG fileAttributes, ULONG share, ULONG disposition,
                                    ULONG options, PVOID extended, ULONG extendedLength) {
    // Made, or opened to write, rename or delete: a change, as CreateFileA.
    if (Writes(access) || disposition != FILE_OPEN) {
        Fault fault = Fault::AccessDenied;
        const Verdict verdict = Gate("NtCreateFile", EntryName(attributes), kDeniedOrHeld, &fault);
        if (verdict != Verdict::Go) {
            if (file)
                *file = nullptr;
            return StatusOf(verdict == Verdict::Drop ? Fault::PowerCut : fault);
        }
    }
    return next_.NtCreateFile(file, access, attributes, status, allocation, fileAttributes, share,
                              disposition, options, extended, extendedLength);
}

NTSTATUS FaultBinding::NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information,
                                            ULONG length, FILE_INFORMATION_CLASS kind) {
    // The information class picks the call's name in the change list, so a rename, a deletion and
    // other changes are told apart.
    const char* call = kind == FileRenameInformation        ? "NtSetInformationFile(rename)"
                       : kind == FileDispositionInformation ? "NtSetInformationFile(delete)"
                                                            : "NtSetInformationFile";
    // A rename meets a file held at the new name, or its folder held; a
    // deletion or new attributes meet an access list that refuses them.
    Fault fault = Fault::AccessDenied;
    const Verdict verdict =
        Gate(call, FileName(file), kind == FileRenameInformation ? kDeniedOrHeld : kDenied, &fault);
    if (verdict != Verdict::Go)
        return StatusOf(verdict == Verdict::Drop ? Fault::PowerCut : fault);
    return next_.NtSetInformationFile(file, status, information, length, kind);
}

// The process is named by its simulated pid, and as pid 0 when the handle is unknown.
BOOL FaultBinding::TerminateProcess(HANDLE process, UINT exitCode) {
    Fault fault = Fault::AccessDenied;
    auto handle = LookUp(reinterpret_cast<uintptr_t>(process), Machine::Handle::kProcess);
    DEAD_OR_FAILED(Gate("TerminateProcess", "process " + std::to_string(handle ? handle->pid : 0),
                        kDenied, &fault),
                   fault, FALSE);
    return next_.TerminateProcess(process, exitCode);
}

BOOL FaultBinding::CreateProcessA(LPCSTR application, LPSTR commandLine,
                                  LPSECURITY_ATTRIBUTES processSecurity,
                                  LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                                  LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                                  LPPROCESS_INFORMATION info) {
    Fault fault = Fault::AccessDenied;
    // The change is recorded under the application name only, so a start given just a command line
    // is recorded with an empty target.
    DEAD_OR_FAILED(Gate("CreateProcessA", application ? application : "", kDenied, &fault), fault,
                   FALSE);
    return next_.CreateProcessA(application, commandLine, processSecurity, threadSecurity, inherit,
                                flags, environment, folder, startup, info);
}

BOOL FaultBinding::CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                                        LPSECURITY_ATTRIBUTES processSecurity,
                                        LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit,
                                        DWORD flags, LPVOID environment, LPCSTR folder,
                                        LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("CreateProcessAsUserA", application ? application : "", kDenied, &fault),
                   fault, FALSE);
    return next_.CreateProcessAsUserA(token, application, commandLine, processSecurity,
                                      threadSecurity, inherit, flags, environment, folder, startup,
                                      info);
}

BOOL FaultBinding::CreateProcessWithTokenW(HANDLE token, DWORD logonFlags, LPCWSTR application,
                                           LPWSTR commandLine, DWORD flags, LPVOID environment,
                                           LPCWSTR folder, LPSTARTUPINFOW startup,
                                           LPPROCESS_INFORMATION info) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("CreateProcessWithTokenW", Narrow(application), kDenied, &fault), fault,
                   FALSE);
    return next_.CreateProcessWithTokenW(token, logonFlags, application, commandLine, flags,
                                         environment, folder, startup, info);
}

// Service calls are recorded under the fixed name "service", since the handle is not looked up.
BOOL FaultBinding::StartServiceA(SC_HANDLE service, DWORD count, LPCSTR* arguments) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("StartServiceA", "service", kDenied, &fault), fault, FALSE);
    return next_.StartServiceA(service, count, arguments);
}

BOOL FaultBinding::ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    Fault fault = Fault::AccessDenied;
    DEAD_OR_FAILED(Gate("ControlService", "service", kDenied, &fault), fault, FALSE);
    return next_.ControlService(service, control, status);
}

// The certificate context is freed even on a gated failure, because the real deletion frees it
// whatever it answers, and a caller that follows that rule would otherwise leak it.
BOOL FaultBinding::CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) {
    Fault fault = Fault::AccessDenied;
    const Verdict verdict = Gate("CertDeleteCertificateFromStore", "certificate", kDenied, &fault);
    if (verdict != Verdict::Go) {
        // The call frees the context whatever its answer.
        next_.CertFreeCertificateContext(certificate);
        SetError(verdict == Verdict::Drop ? Fault::PowerCut : fault);
        return FALSE;
    }
    return next_.CertDeleteCertificateFromStore(certificate);
}

// Messages are not counted as changes, but a dead process sends none and every send answers 0.
LRESULT FaultBinding::SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (dead_)
        return 0;
    return next_.SendMessageA(window, message, wParam, lParam);
}

// A dead process shows no prompt, and the caller sees 0 as the answer.
int FaultBinding::ShowMessage(HWND parent, const char* text, const char* caption, UINT style) {
    if (dead_)
        return 0;
    return next_.ShowMessage(parent, text, caption, style);
}

int FaultBinding::ShowMessageDefault(const char* text, UINT style) {
    if (dead_)
        return 0;
    return next_.ShowMessageDefault(text, style);
}

}  // namespace sim
