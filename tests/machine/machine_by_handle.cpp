// Simulated machine: files worked on through handles, as Windows' native
// layer does it. An entry is opened or made relative to a folder held open
// (a link standing at the name is followed unless the opening asks for the
// link itself, and the held folder is never looked up by its path again:
// whatever is put in its place, the handle stays with the folder); a file is
// renamed relative to such a folder and marked for deletion through its
// handle, going when its last handle closes.
#include <cstring>

#include "tests/machine/machine_internal.h"

namespace sim {
namespace {

bool Writes(DWORD access) {
    return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

// The text of a counted UTF-16 name in the machine's code page.
std::string NameText(const WCHAR* buffer, size_t bytes) {
    return NarrowText(std::wstring(buffer, bytes / sizeof(WCHAR)));
}

// A name relative to a held folder is one component: the setup never names
// more, and "." or ".." are no names Windows' file systems take.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

std::shared_ptr<Machine::Handle> HeldFolder(HANDLE root) {
    auto handle = LookUp(reinterpret_cast<uintptr_t>(root), Machine::Handle::kFile);
    if (!handle)
        return nullptr;
    const FileEntry* entry = Current().File(handle->path);
    return entry && entry->directory ? handle : nullptr;
}

// The physical path an opening names: below the held folder's own entry
// (never followed again, whatever it has become), or an NT path
// ("\??\C:\...") reached as any path is.
// A name in a held folder; a drive's root keeps its one backslash.
std::string InFolder(const std::string& folder, const std::string& name) {
    const std::string trimmed = TrimmedPath(folder);
    return trimmed + (!trimmed.empty() && trimmed.back() == '\\' ? "" : "\\") + name;
}

NTSTATUS Target(const Machine& m, const OBJECT_ATTRIBUTES* attributes, std::string* path) {
    if (!attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer)
        return os::kStatusInvalidParameter;
    const std::string name =
        NameText(attributes->ObjectName->Buffer, attributes->ObjectName->Length);
    if (attributes->RootDirectory) {
        auto root = HeldFolder(attributes->RootDirectory);
        if (!root)
            return os::kStatusInvalidHandle;
        if (!PlainName(name))
            return os::kStatusObjectNameInvalid;
        *path = InFolder(root->path, name);
        return os::kStatusSuccess;
    }
    if (name.rfind("\\??\\", 0) != 0)
        return os::kStatusObjectNameInvalid;
    *path = PhysicalPath(m, name.substr(4), false);
    return os::kStatusSuccess;
}

NTSTATUS Rename(Machine& m, const std::shared_ptr<Machine::Handle>& handle,
                const FILE_RENAME_INFORMATION* info, ULONG length) {
    if (length < sizeof(FILE_RENAME_INFORMATION) - sizeof(WCHAR) || info->FileNameLength > length)
        return os::kStatusInvalidParameter;
    if (!(handle->access & (DELETE | GENERIC_ALL)))
        return os::kStatusAccessDenied;
    const std::string from = TrimmedPath(handle->path);
    FileEntry* source = m.File(from);
    if (!source)
        return os::kStatusInvalidHandle;
    const std::string name = NameText(info->FileName, info->FileNameLength);
    std::string to;
    if (info->RootDirectory) {
        auto root = HeldFolder(info->RootDirectory);
        if (!root)
            return os::kStatusInvalidHandle;
        if (!PlainName(name))
            return os::kStatusObjectNameInvalid;
        to = InFolder(root->path, name);
    } else if (PlainName(name)) {
        // A plain name renames the file in its own folder.
        to = ParentOf(from) + "\\" + name;
    } else if (name.rfind("\\??\\", 0) == 0) {
        to = TrimmedPath(PhysicalPath(m, name.substr(4), false));
    } else {
        return os::kStatusObjectNameInvalid;
    }
    if (Fold(to.substr(0, 2)) != Fold(from.substr(0, 2)))
        return os::kStatusNotSameDevice;
    const std::string folder = ParentOf(to);
    if (!FolderExists(m, folder))
        return os::kStatusObjectPathNotFound;
    // Windows opens the folder the name goes into for adding an entry
    // (sharing reading and writing) before it renames anything.
    const FileEntry* into = m.File(folder);
    if (into->deniesChanges)
        return os::kStatusAccessDenied;
    if (SharingConflict(m, folder, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE))
        return os::kStatusSharingViolation;
    // A folder with anything open or in use below it does not move.
    if (source->directory) {
        for (auto& [value, other] : m.handles) {
            if (other->kind == Machine::Handle::kFile && other != handle &&
                StartsWithFolded(TrimmedPath(other->path), from + "\\"))
                return os::kStatusAccessDenied;
        }
        const std::string below = from + "\\";
        for (auto it = m.files.lower_bound(below);
             it != m.files.end() && StartsWithFolded(it->first, below); ++it) {
            if (it->second.inUse || it->second.locked)
                return os::kStatusAccessDenied;
        }
    }
    if (Fold(to) == Fold(from))
        return os::kStatusSuccess;
    if (const FileEntry* existing = m.File(to)) {
        if (!info->ReplaceIfExists)
            return os::kStatusObjectNameCollision;
        // Only a file is replaced (a link as the link itself), and only one
        // nobody holds: Windows refuses to replace an open file.
        if (existing->directory && !existing->reparsePoint)
            return os::kStatusAccessDenied;
        if (existing->inUse || existing->locked || existing->deniesChanges ||
            (existing->attributes & FILE_ATTRIBUTE_READONLY) || HeldAtOrBelow(m, to))
            return os::kStatusAccessDenied;
        m.files.erase(TrimmedPath(to));
    }
    MoveEntries(m, from, to);
    return os::kStatusSuccess;
}

NTSTATUS Dispose(Machine& m, const std::shared_ptr<Machine::Handle>& handle,
                 const FILE_DISPOSITION_INFORMATION* info) {
    if (!(handle->access & (DELETE | GENERIC_ALL)))
        return os::kStatusAccessDenied;
    FileEntry* entry = m.File(handle->path);
    if (!entry)
        return os::kStatusInvalidHandle;
    if (!info->DoDeleteFile) {
        entry->deletePending = false;
        return os::kStatusSuccess;
    }
    // A read-only file, and a library loaded somewhere, cannot be deleted; a
    // folder only once it is empty (a link goes as the link).
    if ((entry->attributes & FILE_ATTRIBUTE_READONLY) || entry->inUse || entry->locked)
        return os::kStatusCannotDelete;
    if (entry->directory && !entry->reparsePoint && !m.List(handle->path).empty())
        return os::kStatusDirectoryNotEmpty;
    entry->deletePending = true;
    return os::kStatusSuccess;
}

NTSTATUS SetBasic(Machine& m, const std::shared_ptr<Machine::Handle>& handle,
                  const FILE_BASIC_INFORMATION* info) {
    if (!(handle->access & (FILE_WRITE_ATTRIBUTES | GENERIC_WRITE | GENERIC_ALL)))
        return os::kStatusAccessDenied;
    FileEntry* entry = m.File(handle->path);
    if (!entry)
        return os::kStatusInvalidHandle;
    if (entry->deniesChanges)
        return os::kStatusAccessDenied;
    if (info->FileAttributes != 0) {
        const DWORD kept = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        entry->attributes = (info->FileAttributes & ~kept) | (entry->attributes & kept);
        if (entry->directory && info->FileAttributes == FILE_ATTRIBUTE_NORMAL)
            entry->attributes = entry->attributes & kept;
    }
    return os::kStatusSuccess;
}

}  // namespace

void ReleaseFileHandle(Machine& m, const Machine::Handle& handle) {
    FileEntry* entry = m.File(handle.path);
    if (!entry || !entry->deletePending)
        return;
    for (const auto& [value, other] : m.handles) {
        if (other.get() != &handle && other->kind == Machine::Handle::kFile &&
            Fold(TrimmedPath(other->path)) == Fold(TrimmedPath(handle.path)))
            return;
    }
    m.files.erase(TrimmedPath(handle.path));
}

}  // namespace sim

namespace sim_os {
using sim::Current;
using sim::FileEntry;
using sim::Machine;

NTSTATUS NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK status, PLARGE_INTEGER, ULONG fileAttributes, ULONG share,
                      ULONG disposition, ULONG options, PVOID, ULONG) {
    Machine& m = Current();
    *file = nullptr;
    std::string path;
    NTSTATUS result = sim::Target(m, attributes, &path);
    if (result != os::kStatusSuccess)
        return result;
    if (disposition != FILE_OPEN && disposition != FILE_CREATE)
        return os::kStatusInvalidParameter;
    FileEntry* entry = m.File(path);
    // A link at the name is followed, unless the link itself is asked for.
    if (entry && entry->reparsePoint && !(options & FILE_OPEN_REPARSE_POINT) &&
        !entry->reparseTarget.empty()) {
        path = sim::PhysicalPath(m, entry->reparseTarget, true);
        entry = m.File(path);
    }
    const bool folder = (options & FILE_DIRECTORY_FILE) != 0;
    if (entry) {
        if (disposition == FILE_CREATE)
            return os::kStatusObjectNameCollision;
        if (entry->deletePending)
            return os::kStatusDeletePending;
        if (folder && !entry->directory)
            return os::kStatusNotADirectory;
        if ((options & FILE_NON_DIRECTORY_FILE) && entry->directory)
            return os::kStatusFileIsADirectory;
        const bool writes = sim::Writes(access);
        if ((writes && !entry->directory && (entry->attributes & FILE_ATTRIBUTE_READONLY)) ||
            (entry->deniesChanges &&
             (writes || (access & (DELETE | WRITE_DAC | WRITE_OWNER | FILE_WRITE_ATTRIBUTES)))))
            return os::kStatusAccessDenied;
        if ((entry->inUse && writes) || (entry->locked && sim::TouchesData(access)) ||
            sim::SharingConflict(m, path, access, share))
            return os::kStatusSharingViolation;
    } else {
        if (disposition == FILE_OPEN)
            return sim::FolderExists(m, sim::ParentOf(path)) ? os::kStatusObjectNameNotFound
                                                             : os::kStatusObjectPathNotFound;
        const std::string parent = sim::ParentOf(path);
        if (!sim::FolderExists(m, parent))
            return os::kStatusObjectPathNotFound;
        if (m.File(parent)->deniesChanges)
            return os::kStatusAccessDenied;
        if (folder) {
            m.AddFolder(path);
        } else {
            m.AddFile(path).attributes =
                fileAttributes ? fileAttributes & ~FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_ARCHIVE;
            if (m.File(path)->attributes == 0)
                m.File(path)->attributes = FILE_ATTRIBUTE_ARCHIVE;
        }
        entry = m.File(path);
        if (attributes->SecurityDescriptor)
            entry->security = sim::SecurityFrom(
                static_cast<SECURITY_DESCRIPTOR*>(attributes->SecurityDescriptor));
    }
    auto handle = std::make_shared<Machine::Handle>();
    handle->kind = Machine::Handle::kFile;
    handle->path = entry->path;
    handle->access = access;
    handle->share = share;
    *file = reinterpret_cast<HANDLE>(sim::NewHandle(handle));
    if (status) {
        status->Status = os::kStatusSuccess;
        status->Information = disposition == FILE_CREATE ? 2 /*FILE_CREATED*/ : 1 /*FILE_OPENED*/;
    }
    return os::kStatusSuccess;
}

NTSTATUS NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID information, ULONG length,
                              FILE_INFORMATION_CLASS kind) {
    Machine& m = Current();
    auto handle = sim::LookUp(reinterpret_cast<uintptr_t>(file), Machine::Handle::kFile);
    if (!handle || !m.File(handle->path))
        return os::kStatusInvalidHandle;
    if (!information)
        return os::kStatusInvalidParameter;
    NTSTATUS result = os::kStatusInvalidParameter;
    switch (kind) {
        case FileRenameInformation:
            result =
                sim::Rename(m, handle, static_cast<FILE_RENAME_INFORMATION*>(information), length);
            break;
        case FileDispositionInformation:
            if (length >= sizeof(FILE_DISPOSITION_INFORMATION))
                result = sim::Dispose(m, handle,
                                      static_cast<FILE_DISPOSITION_INFORMATION*>(information));
            break;
        case FileBasicInformation:
            if (length >= sizeof(FILE_BASIC_INFORMATION))
                result =
                    sim::SetBasic(m, handle, static_cast<FILE_BASIC_INFORMATION*>(information));
            break;
        default:
            break;
    }
    if (status)
        status->Status = result;
    return result;
}

ULONG RtlNtStatusToDosError(NTSTATUS status) {
    struct Pair {
        NTSTATUS status;
        ULONG error;
    };
    static const Pair kErrors[] = {
        {os::kStatusSuccess, ERROR_SUCCESS},
        {os::kStatusInvalidHandle, ERROR_INVALID_HANDLE},
        {os::kStatusInvalidParameter, ERROR_INVALID_PARAMETER},
        {os::kStatusAccessDenied, ERROR_ACCESS_DENIED},
        {os::kStatusObjectNameInvalid, ERROR_INVALID_NAME},
        {os::kStatusObjectNameNotFound, ERROR_FILE_NOT_FOUND},
        {os::kStatusObjectNameCollision, ERROR_ALREADY_EXISTS},
        {os::kStatusObjectPathNotFound, ERROR_PATH_NOT_FOUND},
        {os::kStatusSharingViolation, ERROR_SHARING_VIOLATION},
        {os::kStatusDeletePending, ERROR_ACCESS_DENIED},
        {os::kStatusProcedureNotFound, ERROR_PROC_NOT_FOUND},
        {os::kStatusDiskFull, ERROR_DISK_FULL},
        {os::kStatusDeviceNotReady, ERROR_NOT_READY},
        {os::kStatusFileIsADirectory, ERROR_ACCESS_DENIED},
        {os::kStatusNotSameDevice, ERROR_NOT_SAME_DEVICE},
        {os::kStatusDirectoryNotEmpty, ERROR_DIR_NOT_EMPTY},
        {os::kStatusNotADirectory, ERROR_DIRECTORY},
        {os::kStatusCannotDelete, ERROR_ACCESS_DENIED},
    };
    for (const Pair& pair : kErrors) {
        if (pair.status == status)
            return pair.error;
    }
    return 317;  // ERROR_MR_MID_NOT_FOUND: no error of its own
}

}  // namespace sim_os
