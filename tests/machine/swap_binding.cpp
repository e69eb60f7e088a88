/*
 * Wraps another binding so that file and process calls naming a path at or below one watched
 * folder are counted and logged. Once the count reaches the armed number, the folder in the
 * simulated machine is replaced by a junction before that call goes on. Each override hands its
 * path arguments to Before and then forwards every argument unchanged to next_, so the swap always
 * lands between the previous path call and this one. Before keeps calls_, names_ and struck_
 * across calls, and struck_ is never cleared, so one binding swaps at most once.
 */
#include "tests/machine/swap_binding.h"

#include <utility>

#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

// Drops closing backslashes but keeps at least three characters, so "C:\Data\\" becomes "C:\Data"
// while a drive root such as "C:\" keeps its own.
std::string Trimmed(std::string path) {
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

}  // namespace

void SwapForJunction(Machine& machine, const std::string& folder, const std::string& target,
                     const std::string& quarantine) {
    const std::string at = Trimmed(folder);
    if (FileEntry* entry = machine.File(at)) {
        // The names are listed before anything moves, because each move takes an entry out of the
        // listing being walked.
        const std::vector<std::string> names = machine.List(at);
        machine.AddFolder(quarantine);
        for (const std::string& name : names)
            MoveEntries(machine, at + "\\" + name, quarantine + "\\" + name);
        // Looked up again instead of reusing the pointer from the first lookup, since the moves
        // above change the machine's entries in between.
        entry = machine.File(at);
        entry->directory = true;
        entry->reparsePoint = true;
        entry->reparseTarget = target;
        entry->attributes = FILE_ATTRIBUTE_DIRECTORY;
        // The old security is dropped whole, so nothing of the folder's former access list
        // survives on the junction; only the owner is set afterwards.
        entry->security = FileSecurity{};
        entry->security.owner = "S-1-5-21-1000-2000-3000-1002";  // the teller's
        return;
    }
    // With no parent folder there is nothing to put a junction into, and the call does nothing.
    if (!FolderExists(machine, ParentOf(at)))
        return;
    machine.AddFolder(at);
    FileEntry* junction = machine.File(at);
    junction->reparsePoint = true;
    junction->reparseTarget = target;
    junction->security.owner = "S-1-5-21-1000-2000-3000-1002";
}

// folder_ is trimmed and folded once here so that Before compares every path in the same folded
// form; target_ is kept as given because it is written into the junction.
SwapBinding::SwapBinding(os::Binding& next, std::string folder, std::string target)
    : ForwardingBinding(next), folder_(Fold(Trimmed(folder))), target_(std::move(target)) {}

void SwapBinding::Before(const char* call, LPCSTR first, LPCSTR second) {
    std::string below;
    // The first path is checked before the second, and only the first one at or below the folder
    // is used, so a copy from outside into the folder counts by its target.
    for (LPCSTR path : {first, second}) {
        if (!path)
            continue;
        const std::string folded = Fold(Trimmed(path));
        // Requiring the backslash after the prefix keeps "C:\Data\Held2" from matching a watched
        // "C:\Data\Held"; rfind at position 0 is a starts-with test.
        if (folded == folder_ || folded.rfind(folder_ + "\\", 0) == 0) {
            below = Trimmed(path);
            break;
        }
    }
    if (below.empty())
        return;
    calls_.push_back(std::string(call) + " " + below);
    if (below.size() > folder_.size() + 1) {
        // Example: with folder_ "c:\data\held" (12 characters) and below "C:\Data\Held\sub\a.ini",
        // substr(13) gives "sub\a.ini", and the cut at the next backslash leaves "sub".
        std::string name = below.substr(folder_.size() + 1);
        name = name.substr(0, name.find('\\'));
        // A name with a wildcard, as from a FindFirstFileA pattern, counts as already known and
        // never enters names_; names differing only in case are skipped through Fold.
        bool known = name.find_first_of("*?") != std::string::npos;
        for (const std::string& seen : names_)
            known = known || Fold(seen) == Fold(name);
        if (!known)
            names_.push_back(name);
    }
    // The swap fires only when the count equals armedAt_ exactly; calls_ holds at least one entry
    // at this point, so Arm(0) never fires.
    if (calls_.size() != armedAt_ || struck_)
        return;
    struck_ = true;
    Machine& machine = Current();
    // The first folder_.size() characters of the caller's path are resolved to a physical path and
    // swapped, with the moved entries going below "C:\Swapped".
    SwapForJunction(machine, PhysicalPath(machine, below.substr(0, folder_.size()), false), target_,
                    "C:\\Swapped");
}

BOOL SwapBinding::CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    Before("CreateDirectoryA", path);
    return next_.CreateDirectoryA(path, security);
}

BOOL SwapBinding::RemoveDirectoryA(LPCSTR path) {
    Before("RemoveDirectoryA", path);
    return next_.RemoveDirectoryA(path);
}

BOOL SwapBinding::CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) {
    Before("CopyFileA", source, target);
    return next_.CopyFileA(source, target, failIfExists);
}

BOOL SwapBinding::DeleteFileA(LPCSTR path) {
    Before("DeleteFileA", path);
    return next_.DeleteFileA(path);
}

BOOL SwapBinding::MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) {
    Before("MoveFileExA", source, target);
    return next_.MoveFileExA(source, target, flags);
}

BOOL SwapBinding::SetFileAttributesA(LPCSTR path, DWORD attributes) {
    Before("SetFileAttributesA", path);
    return next_.SetFileAttributesA(path, attributes);
}

DWORD SwapBinding::GetFileAttributesA(LPCSTR path) {
    Before("GetFileAttributesA", path);
    return next_.GetFileAttributesA(path);
}

HANDLE SwapBinding::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    Before("FindFirstFileA", pattern);
    return next_.FindFirstFileA(pattern, data);
}

HANDLE SwapBinding::CreateFileA(LPCSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
    Before("CreateFileA", path);
    return next_.CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

UINT SwapBinding::GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name) {
    Before("GetTempFileNameA", folder);
    return next_.GetTempFileNameA(folder, prefix, unique, name);
}

BOOL SwapBinding::PathFileExistsA(LPCSTR path) {
    Before("PathFileExistsA", path);
    return next_.PathFileExistsA(path);
}

BOOL SwapBinding::SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                                   PSECURITY_DESCRIPTOR descriptor) {
    Before("SetFileSecurityA", path);
    return next_.SetFileSecurityA(path, what, descriptor);
}

DWORD SwapBinding::GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    Before("GetFileVersionInfoSizeA", path);
    return next_.GetFileVersionInfoSizeA(path, handle);
}

BOOL SwapBinding::GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    Before("GetFileVersionInfoA", path);
    return next_.GetFileVersionInfoA(path, handle, size, data);
}

BOOL SwapBinding::SetCurrentDirectoryA(LPCSTR path) {
    Before("SetCurrentDirectoryA", path);
    return next_.SetCurrentDirectoryA(path);
}

NTSTATUS SwapBinding::NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                   PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation,
                                   ULONG fileAttributes, ULONG share, ULONG disposition,
                                   ULONG options, PVOID extended, ULONG extendedLength) {
    // Only a full path is a path call; a name relative to a held folder
    // stays with that folder.
    if (attributes && !attributes->RootDirectory && attributes->ObjectName &&
        attributes->ObjectName->Buffer) {
        // Length counts bytes, not characters, and the buffer need not end in a zero, so the
        // string is built from Length / sizeof(WCHAR) characters.
        const std::string name = NarrowText(std::wstring(
            attributes->ObjectName->Buffer, attributes->ObjectName->Length / sizeof(WCHAR)));
        if (name.rfind("\\??\\", 0) == 0)
            Before("NtCreateFile", name.substr(4).c_str());
    }
    return next_.NtCreateFile(file, access, attributes, status, allocation, fileAttributes, share,
                              disposition, options, extended, extendedLength);
}

BOOL SwapBinding::CreateProcessA(LPCSTR application, LPSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processSecurity,
                                 LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit, DWORD flags,
                                 LPVOID environment, LPCSTR folder, LPSTARTUPINFOA startup,
                                 LPPROCESS_INFORMATION info) {
    // The application and the working folder are checked; the command line is not looked at.
    Before("CreateProcessA", application, folder);
    return next_.CreateProcessA(application, commandLine, processSecurity, threadSecurity, inherit,
                                flags, environment, folder, startup, info);
}

BOOL SwapBinding::CreateProcessAsUserA(HANDLE token, LPCSTR application, LPSTR commandLine,
                                       LPSECURITY_ATTRIBUTES processSecurity,
                                       LPSECURITY_ATTRIBUTES threadSecurity, BOOL inherit,
                                       DWORD flags, LPVOID environment, LPCSTR folder,
                                       LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
    Before("CreateProcessAsUserA", application, folder);
    return next_.CreateProcessAsUserA(token, application, commandLine, processSecurity,
                                      threadSecurity, inherit, flags, environment, folder, startup,
                                      info);
}

}  // namespace sim
