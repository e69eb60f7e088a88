// Entries the run works on through handles, in the plan: opened or made
// relative to a folder it holds, renamed, deleted or given attributes
// through their handles. Each lands in the plan's overlay under the path it
// has there; nothing reaches the machine but openings to read.
#include <cstring>

#include "platform/plan/planned_files.h"
#include "platform/rules/security_descriptor.h"

namespace plan {
namespace {

// The status a failed call of the plan's answers with, from the error it
// set (the plan's path operations speak Windows errors).
NTSTATUS StatusOfError(DWORD error) {
    // Any error not listed here becomes access denied.
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return os::kStatusObjectNameNotFound;
        case ERROR_PATH_NOT_FOUND:
            return os::kStatusObjectPathNotFound;
        case ERROR_SHARING_VIOLATION:
            return os::kStatusSharingViolation;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return os::kStatusObjectNameCollision;
        case ERROR_DIR_NOT_EMPTY:
            return os::kStatusDirectoryNotEmpty;
        case ERROR_DIRECTORY:
            return os::kStatusNotADirectory;
        default:
            return os::kStatusAccessDenied;
    }
}

// A counted UTF-16 name in the machine's code page.
std::string NameText(os::Binding& machine, const WCHAR* buffer, size_t bytes) {
    // The length is in bytes, so the count is bytes/2 UTF-16 units and an odd trailing byte is
    // dropped. A failed conversion gives an empty name, which PlainName rejects.
    const int count = static_cast<int>(bytes / sizeof(WCHAR));
    if (count <= 0)
        return "";
    const int size =
        machine.WideCharToMultiByte(CP_ACP, 0, buffer, count, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return "";
    std::string text(static_cast<size_t>(size), '\0');
    machine.WideCharToMultiByte(CP_ACP, 0, buffer, count, &text[0], size, nullptr, nullptr);
    return text;
}

// Accepts a single name only: "a.txt" passes, while "sub\a.txt", "..", "C:" and wildcards fail.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

// The owner and access list the run built (absolute form).
rules::Descriptor DescriptorOf(const SECURITY_DESCRIPTOR* given) {
    // Copies only the protected-DACL control bit, the owner SID and the DACL's entries. A null
    // descriptor gives the default-built one.
    rules::Descriptor descriptor;
    if (!given)
        return descriptor;
    descriptor.control = given->Control & rules::kDaclProtected;
    if (given->Owner) {
        const uint8_t* sid = static_cast<const uint8_t*>(given->Owner);
        // The owner SID is bounded at 68 bytes: an 8-byte head plus up to 15 four-byte
        // sub-authorities.
        const size_t length = rules::SidLength(sid, 8 + 4 * 15);
        descriptor.owner.assign(sid, sid + length);
    }
    if (given->Dacl) {
        descriptor.daclPresent = true;
        const uint8_t* acl = reinterpret_cast<const uint8_t*>(given->Dacl);
        // Entries start right after the ACL header. Each entry holds a type byte, a flags byte, a
        // 2-byte size and a 4-byte mask, with its SID starting at offset 8.
        size_t offset = sizeof(ACL);
        for (WORD i = 0; i < given->Dacl->AceCount; ++i) {
            const uint8_t* ace = acl + offset;
            WORD size = 0;
            std::memcpy(&size, ace + 2, 2);
            rules::AceEntry entry;
            entry.type = ace[0];
            entry.flags = ace[1];
            std::memcpy(&entry.mask, ace + 4, 4);
            // The SID is bounded by the entry's size less its 8-byte head. An entry of 8 bytes or
            // fewer gives no SID bytes.
            const size_t length = rules::SidLength(ace + 8, size > 8 ? size - 8 : 0);
            entry.sid.assign(ace + 8, ace + 8 + length);
            descriptor.dacl.push_back(entry);
            // Steps by the entry's own size field to reach the next entry.
            offset += size;
        }
    }
    return descriptor;
}

}  // namespace

// Planned handles are looked up before machine handles. An unknown handle gives an empty path,
// which callers answer with an invalid-handle status.
std::string PlannedFiles::PathOfHandle(HANDLE handle) const {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    auto planned = fileHandles_.find(value);
    if (planned != fileHandles_.end())
        return TrimSlash(planned->second->path);
    auto machine = machineHandles_.find(value);
    return machine != machineHandles_.end() ? machine->second : "";
}

NTSTATUS PlannedFiles::NtCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                    PIO_STATUS_BLOCK status, ULONG share, ULONG disposition,
                                    ULONG options) {
    *file = nullptr;
    // Only FILE_OPEN and FILE_CREATE are handled; any other disposition is an invalid parameter.
    if (!attributes || !attributes->ObjectName || !attributes->ObjectName->Buffer ||
        (disposition != FILE_OPEN && disposition != FILE_CREATE))
        return os::kStatusInvalidParameter;
    const std::string name =
        NameText(next_, attributes->ObjectName->Buffer, attributes->ObjectName->Length);
    std::string path;
    if (attributes->RootDirectory) {
        const std::string folder = PathOfHandle(attributes->RootDirectory);
        if (folder.empty())
            return os::kStatusInvalidHandle;
        if (!PlainName(name))
            return os::kStatusObjectNameInvalid;
        path = folder + "\\" + name;
    } else if (name.rfind("\\??\\", 0) == 0) {
        path = TrimSlash(name.substr(4));
    } else {
        return os::kStatusObjectNameInvalid;
    }
    // The plan's own calls by path answer it: a folder made (with the list
    // given, kept for who reads it back) and then opened; a file made or
    // opened as CreateFileA would.
    const bool folder = (options & FILE_DIRECTORY_FILE) != 0;
    if (disposition == FILE_CREATE && folder) {
        SECURITY_ATTRIBUTES security = {sizeof security, attributes->SecurityDescriptor, FALSE};
        if (!CreateDirectoryA(path.c_str(), attributes->SecurityDescriptor ? &security : nullptr))
            return StatusOfError(next_.GetLastError());
        // The descriptor is stored only after CreateDirectoryA succeeds, on the overlay entry of
        // the new folder.
        Touch(path).descriptor =
            DescriptorOf(static_cast<const SECURITY_DESCRIPTOR*>(attributes->SecurityDescriptor));
        // The new folder is then opened rather than created again. Write access is dropped for
        // that open.
        disposition = FILE_OPEN;
        access &= ~(GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA);
    }
    PlannedFile& entry = Touch(path);
    // A kind mismatch on an existing entry: asking for a folder but finding a file gives
    // not-a-directory, and FILE_NON_DIRECTORY_FILE on a folder gives is-a-directory.
    if (entry.exists && disposition == FILE_OPEN &&
        ((folder && !entry.directory) || ((options & FILE_NON_DIRECTORY_FILE) && entry.directory)))
        return entry.directory ? os::kStatusFileIsADirectory : os::kStatusNotADirectory;
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open folders as well as files.
    const HANDLE opened =
        CreateFileA(path.c_str(), access, share, nullptr,
                    disposition == FILE_CREATE ? CREATE_NEW : OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS |
                        ((options & FILE_OPEN_REPARSE_POINT) ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                    nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = next_.GetLastError();
        // A missing file whose parent is also missing is reported as path not found, keeping the
        // two NT statuses apart.
        return error == ERROR_FILE_NOT_FOUND && !ParentExists(path) ? os::kStatusObjectPathNotFound
                                                                    : StatusOfError(error);
    }
    *file = opened;
    if (status) {
        status->Status = os::kStatusSuccess;
        // In the status block, 2 is FILE_CREATED and 1 is FILE_OPENED.
        status->Information = disposition == FILE_CREATE ? 2 : 1;
    }
    return os::kStatusSuccess;
}

NTSTATUS PlannedFiles::RenameThrough(HANDLE file, const FILE_RENAME_INFORMATION& info,
                                     ULONG length) {
    // A name longer than the buffer the caller passed is refused before it is read.
    if (info.FileNameLength > length)
        return os::kStatusInvalidParameter;
    const std::string from = PathOfHandle(file);
    if (from.empty())
        return os::kStatusInvalidHandle;
    const std::string name = NameText(next_, info.FileName, info.FileNameLength);
    if (!PlainName(name))
        return os::kStatusObjectNameInvalid;
    // Without a root handle, the entry is renamed within its own folder.
    const std::string folder =
        info.RootDirectory ? PathOfHandle(info.RootDirectory) : ParentOf(from);
    if (folder.empty())
        return os::kStatusInvalidHandle;
    const std::string to = folder + "\\" + name;
    const uintptr_t value = reinterpret_cast<uintptr_t>(file);
    auto planned = fileHandles_.find(value);
    if (planned != fileHandles_.end() && planned->second->bytes) {
        // A file not placed yet: it is placed under its new name.
        PlannedFile& target = Touch(to);
        // Only the handle's planned path moves. The checks match a replacing move: a folder, a
        // read-only file or a file in use at the target refuses.
        if (target.exists) {
            if (!info.ReplaceIfExists)
                return os::kStatusObjectNameCollision;
            if (target.directory || (target.attributes & FILE_ATTRIBUTE_READONLY) ||
                InUse(to, false))
                return os::kStatusAccessDenied;
        }
        planned->second->path = to;
        return os::kStatusSuccess;
    }
    PlannedFile& source = Touch(from);
    // Folders are moved in the overlay itself: the source stops existing, the target becomes a
    // changed folder, and a MoveFile change is recorded. Any existing target refuses.
    if (source.exists && source.directory) {
        PlannedFile& target = Touch(to);
        if (target.exists)
            return info.ReplaceIfExists ? os::kStatusAccessDenied : os::kStatusObjectNameCollision;
        source.exists = false;
        target.exists = target.directory = target.changed = true;
        target.attributes = FILE_ATTRIBUTE_DIRECTORY;
        record_.Add(ChangeKind::MoveFile, source.path, "to " + target.path);
    } else if (!MoveFileExA(from.c_str(), to.c_str(),
                            info.ReplaceIfExists ? MOVEFILE_REPLACE_EXISTING : 0)) {
        // Entries other than folders go through the plan's MoveFileExA, which replaces an existing
        // target only if the caller asked.
        return StatusOfError(next_.GetLastError());
    }
    // The handle follows its entry to the new path, so later calls through it see the new name.
    if (planned != fileHandles_.end()) {
        planned->second->path = to;
    } else {
        machineHandles_[value] = to;
    }
    return os::kStatusSuccess;
}

NTSTATUS PlannedFiles::DeleteThrough(HANDLE file) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(file);
    auto planned = fileHandles_.find(value);
    if (planned != fileHandles_.end() && planned->second->bytes) {
        // Never placed: nothing to take away.
        planned->second->discarded = true;
        return os::kStatusSuccess;
    }
    const std::string path = PathOfHandle(file);
    if (path.empty())
        return os::kStatusInvalidHandle;
    PlannedFile& entry = Touch(path);
    // Deleting an entry that is already gone succeeds, so repeated delete requests answer the
    // same.
    if (!entry.exists)
        return os::kStatusSuccess;
    // A read-only entry cannot be deleted, as NT would answer.
    if (entry.attributes & FILE_ATTRIBUTE_READONLY)
        return os::kStatusCannotDelete;
    const BOOL gone = entry.directory ? RemoveDirectoryA(path.c_str()) : DeleteFileA(path.c_str());
    if (gone)
        return os::kStatusSuccess;
    const DWORD error = next_.GetLastError();
    // A sharing violation is reported as cannot-delete rather than sharing violation.
    return error == ERROR_SHARING_VIOLATION ? os::kStatusCannotDelete : StatusOfError(error);
}

NTSTATUS PlannedFiles::NtSetInformationFile(HANDLE file, PVOID information, ULONG length,
                                            FILE_INFORMATION_CLASS kind) {
    if (!information)
        return os::kStatusInvalidParameter;
    switch (kind) {
        case FileRenameInformation:
            return RenameThrough(file, *static_cast<const FILE_RENAME_INFORMATION*>(information),
                                 length);
        case FileDispositionInformation:
            // A disposition that does not ask for deletion has nothing to do and succeeds.
            if (!static_cast<const FILE_DISPOSITION_INFORMATION*>(information)->DoDeleteFile)
                return os::kStatusSuccess;
            return DeleteThrough(file);
        case FileBasicInformation: {
            const std::string path = PathOfHandle(file);
            const ULONG attributes =
                static_cast<const FILE_BASIC_INFORMATION*>(information)->FileAttributes;
            if (path.empty())
                return os::kStatusInvalidHandle;
            // Zero attributes means leave them as they are, and attributes are set only on entries
            // that exist in the plan. The times in the structure are ignored.
            if (attributes != 0 && Touch(path).exists)
                SetFileAttributesA(path.c_str(), attributes);
            return os::kStatusSuccess;
        }
        default:
            // Any other information class is refused as an invalid parameter.
            return os::kStatusInvalidParameter;
    }
}

}  // namespace plan
