// Files and searches the run opens in the plan: what it writes is placed when
// it closes the file, what the plan placed is read back from the plan, the
// machine's own files as they are.
#include <cstdio>
#include <cstring>

#include "platform/plan/planned_files.h"
#include "platform/rules/security_descriptor.h"

namespace plan {

namespace {

// The owner of what the plan placed: the Administrators, as the run makes
// it.
const BYTE kAdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

}  // namespace

// Splits opens by intent. A read of a path the plan never touched goes to the machine, and its
// handle is remembered by path. A read of planned content gets a handle drawn from the plan's own
// numbers. A write never reaches the disk: it collects bytes in a buffer that CloseFile places
// into the plan.
HANDLE PlannedFiles::CreateFileA(LPCSTR path, DWORD access, DWORD share,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE templateFile) {
    // Any disposition that may create or truncate counts as a write even with read-only access, so
    // OPEN_ALWAYS with GENERIC_READ still takes the write path.
    const bool writes = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0 ||
                        disposition == CREATE_ALWAYS || disposition == CREATE_NEW ||
                        disposition == OPEN_ALWAYS || disposition == TRUNCATE_EXISTING;
    // A null path is left to the machine, which answers with its own error.
    if (!path)
        return next_.CreateFileA(path, access, share, security, disposition, flags, templateFile);
    if (!writes) {
        // What the plan placed, moved or took away is read from the plan;
        // the machine's own files as they are.
        PlannedFile& file = Touch(path);
        // A file is planned when the plan created, changed or removed it, or when its physical
        // path under redirection no longer folds to the path its bytes come from; only otherwise
        // is the machine's own file opened.
        const bool planned = !file.existedBefore || file.changed || !file.exists ||
                             (!file.directory && Fold(Physical(file.copyOf)) != Fold(file.path));
        if (!planned) {
            const HANDLE opened =
                next_.CreateFileA(path, access, share, security, disposition, flags, templateFile);
            // Machine handles are mapped to their trimmed path so later calls on them can be
            // traced back; CloseFile drops the entry.
            if (opened != INVALID_HANDLE_VALUE)
                machineHandles_[reinterpret_cast<uintptr_t>(opened)] = TrimSlash(path);
            return opened;
        }
        if (!file.exists) {
            Fail(next_, ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Folders open only with FILE_FLAG_BACKUP_SEMANTICS, as on Windows.
        if (file.directory && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
            Fail(next_, ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // A planned file with no bytes of its own but a machine source, such as a copy of an
        // untouched machine file, is opened at that source, so the caller gets a machine handle on
        // the original bytes.
        if (!file.directory && !file.bytes && !file.copyOf.empty())
            return next_.CreateFileA(file.copyOf.c_str(), access, share, security, disposition,
                                     flags, templateFile);
        // A read handle carries the plan's contents for the path and starts at position zero;
        // ReadFile and SetFilePointer work only on this state.
        auto handle = std::make_unique<FileHandle>();
        handle->path = path;
        handle->reading = true;
        handle->directory = file.directory;
        handle->contents = file.bytes;
        // Handle values are drawn from handles_ and are the keys every later call uses to find
        // this handle in fileHandles_.
        const uintptr_t value = handles_.Next();
        fileHandles_.emplace(value, std::move(handle));
        // The last error is cleared on success, as callers may check it after getting a valid
        // handle.
        next_.SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HANDLE>(value);
    }
    PlannedFile& file = Touch(path);
    // An existing target refuses CREATE_NEW, folders, read-only files and machine files another
    // program holds; folders and read-only files give ERROR_ACCESS_DENIED, a held file gives
    // ERROR_SHARING_VIOLATION.
    if (file.exists) {
        if (disposition == CREATE_NEW) {
            Fail(next_, ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        if (file.directory || (file.attributes & FILE_ATTRIBUTE_READONLY) || InUse(path, false)) {
            Fail(next_, file.directory || (file.attributes & FILE_ATTRIBUTE_READONLY)
                            ? ERROR_ACCESS_DENIED
                            : ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        Fail(next_, ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    } else if (!ParentExists(path)) {
        Fail(next_, ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The write handle collects bytes in a new empty buffer with reading left false; nothing
    // reaches the plan until CloseFile.
    auto handle = std::make_unique<FileHandle>();
    handle->path = path;
    handle->bytes = std::make_shared<std::vector<BYTE>>();
    const uintptr_t value = handles_.Next();
    fileHandles_.emplace(value, std::move(handle));
    next_.SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

// Reads are served from the handle's contents from its position on; handles not in fileHandles_ go
// to the machine.
BOOL PlannedFiles::ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                            LPOVERLAPPED overlapped) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(file));
    if (found == fileHandles_.end())
        return next_.ReadFile(file, data, size, read, overlapped);
    FileHandle& handle = *found->second;
    // Write handles and folder handles cannot be read.
    if (!handle.reading || handle.directory)
        return Fail(next_, ERROR_ACCESS_DENIED);
    // A handle with no contents reads as empty. Example: 10 bytes, position 8 and size 5 give
    // start 8, count 2 and position 10; a second read returns count 0 and TRUE, the end-of-file
    // answer.
    const uint64_t length = handle.contents ? handle.contents->size() : 0;
    const uint64_t start = handle.position < length ? handle.position : length;
    const DWORD count = static_cast<DWORD>(length - start < size ? length - start : size);
    if (count)
        std::memcpy(data, handle.contents->data() + start, count);
    handle.position = start + count;
    if (read)
        *read = count;
    return TRUE;
}

// Only absolute positions from the start that fit in a nonnegative LONG are accepted; a relative
// method, a negative distance or a nonzero high part fails with ERROR_INVALID_PARAMETER.
DWORD PlannedFiles::SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(file));
    if (found == fileHandles_.end())
        return next_.SetFilePointer(file, distance, distanceHigh, method);
    if (method != FILE_BEGIN || distance < 0 || (distanceHigh && *distanceHigh != 0)) {
        Fail(next_, ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // The position may pass the end; ReadFile then clamps it to the length and returns nothing.
    found->second->position = static_cast<uint64_t>(distance);
    // The last error is cleared, since callers tell a failure from a valid position by it.
    next_.SetLastError(NO_ERROR);
    return static_cast<DWORD>(distance);
}

// Attributes come from the plan's record of the path, and a write handle reports the size of its
// own buffer, so an open write shows the bytes written so far.
BOOL PlannedFiles::GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(file));
    if (found == fileHandles_.end())
        return next_.GetFileInformationByHandle(file, info);
    const PlannedFile& planned = Touch(found->second->path);
    std::memset(info, 0, sizeof *info);
    info->dwFileAttributes =
        planned.directory ? (planned.attributes | FILE_ATTRIBUTE_DIRECTORY) : planned.attributes;
    const uint64_t size = found->second->bytes ? found->second->bytes->size()
                                               : (planned.directory ? 0 : planned.size);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    // Only attributes, size and one link are filled; times, volume and index stay zero.
    info->nNumberOfLinks = 1;
    return TRUE;
}

// Builds a self-relative descriptor from the descriptor the plan holds for the path, keeping only
// the parts the caller asked for.
BOOL PlannedFiles::GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION what,
                                           PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                           LPDWORD needed) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(object));
    if (found == fileHandles_.end())
        return next_.GetKernelObjectSecurity(object, what, descriptor, size, needed);
    // What the plan placed belongs to the Administrators, as the run makes
    // it, with the access list the run gave it, if any.
    rules::Descriptor answer = Touch(found->second->path).descriptor;
    // The access list is kept only when DACL_SECURITY_INFORMATION is asked for.
    if (!(what & DACL_SECURITY_INFORMATION)) {
        answer.daclPresent = false;
        answer.dacl.clear();
    }
    // The owner is set to the Administrators first and then cleared unless
    // OWNER_SECURITY_INFORMATION is asked for.
    answer.owner.assign(kAdministratorsSid, kAdministratorsSid + sizeof kAdministratorsSid);
    if (!(what & OWNER_SECURITY_INFORMATION))
        answer.owner.clear();
    const std::vector<uint8_t> bytes = rules::SelfRelative(answer);
    // The needed size is written before the buffer check, so a first call with a null buffer
    // learns the size and fails with ERROR_INSUFFICIENT_BUFFER, the usual two-call pattern.
    if (needed)
        *needed = static_cast<DWORD>(bytes.size());
    if (!descriptor || size < bytes.size())
        return Fail(next_, ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(descriptor, bytes.data(), bytes.size());
    return TRUE;
}

// Writes always append to the handle's buffer, whatever its position; read handles refuse them.
BOOL PlannedFiles::WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                             LPOVERLAPPED overlapped) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(file));
    if (found == fileHandles_.end())
        return next_.WriteFile(file, data, size, written, overlapped);
    if (found->second->reading)
        return Fail(next_, ERROR_ACCESS_DENIED);
    const BYTE* bytes = static_cast<const BYTE*>(data);
    found->second->bytes->insert(found->second->bytes->end(), bytes, bytes + size);
    if (written)
        *written = size;
    return TRUE;
}

// Returns true when the handle was one of the plan's and is now gone, and false when the caller
// must close a machine handle itself.
bool PlannedFiles::CloseFile(HANDLE handle) {
    auto file = fileHandles_.find(reinterpret_cast<uintptr_t>(handle));
    if (file == fileHandles_.end()) {
        // A handle of the machine's: the machine closes it.
        machineHandles_.erase(reinterpret_cast<uintptr_t>(handle));
        return false;
    }
    // Read handles and discarded handles leave the plan as it was.
    if (file->second->reading || file->second->discarded) {
        fileHandles_.erase(file);
        return true;
    }
    // The write buffer becomes the file: it exists, is no folder, counts as changed, carries only
    // the archive attribute and no longer points at a machine source, so later reads come from the
    // plan.
    PlannedFile& planned = Touch(file->second->path);
    planned.exists = true;
    planned.directory = false;
    planned.changed = true;
    planned.attributes = FILE_ATTRIBUTE_ARCHIVE;
    planned.size = file->second->bytes->size();
    planned.bytes = file->second->bytes;
    planned.copyOf.clear();
    record_.Add(ChangeKind::WriteFile, planned.path, "(" + Bytes(planned.size) + ")");
    fileHandles_.erase(file);
    return true;
}

// Answers searches from the plan when the final name is * or *.* (the whole folder) or has no
// wildcard (one exact path); any other wildcard goes to the machine.
HANDLE PlannedFiles::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data)
        return next_.FindFirstFileA(pattern, data);
    const std::string text = pattern;
    auto handle = std::make_unique<FindHandle>();
    // Each entry takes attributes, size and name from the plan's record of the path; times stay
    // zero, and snprintf cuts the name to fit cFileName.
    auto entryFor = [&](const std::string& logical) {
        PlannedFile& file = Touch(logical);
        WIN32_FIND_DATAA entry;
        std::memset(&entry, 0, sizeof entry);
        entry.dwFileAttributes =
            file.directory ? (file.attributes | FILE_ATTRIBUTE_DIRECTORY) : file.attributes;
        entry.nFileSizeHigh = static_cast<DWORD>(file.size >> 32);
        entry.nFileSizeLow = static_cast<DWORD>(file.size & 0xFFFFFFFF);
        const std::string name = NameOf(file.path);
        std::snprintf(entry.cFileName, sizeof entry.cFileName, "%s", name.c_str());
        return entry;
    };
    const std::string name = NameOf(text);
    // Example: C:\App\* lists what the plan holds in C:\App: machine names that still exist there
    // plus files the plan placed there.
    if (name == "*" || name == "*.*") {
        const std::string folder = ParentOf(text);
        if (!Exists(folder)) {
            Fail(next_, ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Listing gives neither . nor .., so callers see only real children.
        for (const std::string& child : Listing(folder))
            handle->entries.push_back(entryFor(folder + "\\" + child));
    } else if (name.find_first_of("*?") != std::string::npos) {
        // The run looks for whole folders or single files only.
        return next_.FindFirstFileA(pattern, data);
    } else if (Exists(text)) {
        handle->entries.push_back(entryFor(text));
    }
    // An empty folder or a missing exact path fails with ERROR_FILE_NOT_FOUND, and no handle is
    // made.
    if (handle->entries.empty()) {
        Fail(next_, ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = handle->entries[0];
    // The first entry is returned at once, and FindNextFileA goes on from index 1.
    handle->next = 1;
    const uintptr_t value = handles_.Next();
    findHandles_.emplace(value, std::move(handle));
    return reinterpret_cast<HANDLE>(value);
}

// Entries were fixed when the search began, so changes the plan makes afterwards do not show.
BOOL PlannedFiles::FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    auto found = findHandles_.find(reinterpret_cast<uintptr_t>(find));
    if (found == findHandles_.end())
        return next_.FindNextFileA(find, data);
    FindHandle& handle = *found->second;
    if (handle.next >= handle.entries.size())
        return Fail(next_, ERROR_NO_MORE_FILES);
    *data = handle.entries[handle.next++];
    return TRUE;
}

// Handles not in findHandles_ go to the machine to close.
BOOL PlannedFiles::FindClose(HANDLE find) {
    if (findHandles_.erase(reinterpret_cast<uintptr_t>(find)))
        return TRUE;
    return next_.FindClose(find);
}

}  // namespace plan
