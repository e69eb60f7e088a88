// What the run does to files and folders by their paths: attributes, folders
// made and removed, files deleted, copied and moved, temporary names, access
// lists and shortcuts, each in the plan only.
#include <cstdio>
#include <cstring>

#include "platform/plan/planned_files.h"

namespace plan {

// Attributes come from the plan, so a path the plan deleted reports not found and a folder always
// carries FILE_ATTRIBUTE_DIRECTORY.
DWORD PlannedFiles::GetFileAttributesA(LPCSTR path) {
    if (!path)
        return next_.GetFileAttributesA(path);
    PlannedFile& file = Touch(path);
    if (!file.exists) {
        Fail(next_, ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return file.directory ? (file.attributes | FILE_ATTRIBUTE_DIRECTORY) : file.attributes;
}

BOOL PlannedFiles::PathFileExistsA(LPCSTR path) {
    // Existence comes from the plan, and a null path answers FALSE.
    return path && Exists(path) ? TRUE : FALSE;
}

// The attributes replace the plan's set as given, so clearing FILE_ATTRIBUTE_READONLY here lets a
// later delete, copy or write onto the file go ahead.
BOOL PlannedFiles::SetFileAttributesA(LPCSTR path, DWORD attributes) {
    PlannedFile& file = Touch(path);
    if (!file.exists)
        return Fail(next_, ERROR_FILE_NOT_FOUND);
    // Attributes are no change of the plan's own: they only decide what the
    // next operation on the file meets.
    file.attributes = attributes;
    return TRUE;
}

// A new folder needs its parent to exist in the plan; an existing path of any kind fails with
// ERROR_ALREADY_EXISTS.
BOOL PlannedFiles::CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    PlannedFile& folder = Touch(path);
    if (folder.exists)
        return Fail(next_, ERROR_ALREADY_EXISTS);
    if (!ParentExists(path))
        return Fail(next_, ERROR_PATH_NOT_FOUND);
    // The record becomes a folder with no bytes and no machine source; any access list the caller
    // passes is only noted in the change record.
    folder.exists = folder.directory = true;
    folder.attributes = FILE_ATTRIBUTE_DIRECTORY;
    folder.bytes.reset();
    folder.copyOf.clear();
    record_.Add(ChangeKind::CreateFolder, folder.path,
                security ? "(with its own access list)" : "");
    return TRUE;
}

// Only an existing, empty folder is removed, and emptiness is judged by the plan's listing, so a
// folder whose files the plan deleted can go.
BOOL PlannedFiles::RemoveDirectoryA(LPCSTR path) {
    PlannedFile& folder = Touch(path);
    if (!folder.exists)
        return Fail(next_, ERROR_FILE_NOT_FOUND);
    if (!folder.directory)
        return Fail(next_, ERROR_DIRECTORY);
    if (!Listing(path).empty())
        return Fail(next_, ERROR_DIR_NOT_EMPTY);
    folder.exists = false;
    record_.Add(ChangeKind::RemoveFolder, folder.path);
    return TRUE;
}

// A delete refuses folders and read-only files with ERROR_ACCESS_DENIED, then machine files
// another program holds with ERROR_SHARING_VIOLATION.
BOOL PlannedFiles::DeleteFileA(LPCSTR path) {
    PlannedFile& file = Touch(path);
    if (!file.exists)
        return Fail(next_, ERROR_FILE_NOT_FOUND);
    if (file.directory || (file.attributes & FILE_ATTRIBUTE_READONLY))
        return Fail(next_, ERROR_ACCESS_DENIED);
    if (InUse(path, false))
        return Fail(next_, ERROR_SHARING_VIOLATION);
    // The record stays with exists false, so later lookups of the path see it gone instead of
    // asking the machine again.
    file.exists = false;
    file.bytes.reset();
    file.copyOf.clear();
    record_.Add(ChangeKind::DeleteFile, file.path);
    return TRUE;
}

// Copies the plan's view of the source, so a file the run wrote earlier copies its written bytes.
BOOL PlannedFiles::CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) {
    PlannedFile& from = Touch(source);
    if (!from.exists || from.directory)
        return Fail(next_, from.exists ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    PlannedFile& to = Touch(target);
    if (to.exists) {
        if (failIfExists)
            return Fail(next_, ERROR_FILE_EXISTS);
        if (to.directory || (to.attributes & FILE_ATTRIBUTE_READONLY))
            return Fail(next_, ERROR_ACCESS_DENIED);
        if (InUse(target, false))
            return Fail(next_, ERROR_SHARING_VIOLATION);
    } else if (!ParentExists(target)) {
        return Fail(next_, ERROR_PATH_NOT_FOUND);
    }
    // The target takes the source's bytes and machine source; for an untouched machine file the
    // bytes stay empty and copyOf names the original, which CreateFileA and version queries then
    // read.
    to.exists = true;
    to.directory = false;
    to.changed = true;
    // A copy carries only the archive attribute, so a read-only source gives a writable target.
    to.attributes = FILE_ATTRIBUTE_ARCHIVE;
    to.size = from.size;
    to.bytes = from.bytes;
    to.copyOf = from.copyOf;
    record_.Add(ChangeKind::CopyFile, to.path, "from " + from.path + " (" + Bytes(to.size) + ")");
    return TRUE;
}

BOOL PlannedFiles::MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) {
    // With MOVEFILE_DELAY_UNTIL_REBOOT nothing moves now: the pair is added to the planned restart
    // list, and a null target means deletion at restart.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (!source)
            return Fail(next_, ERROR_INVALID_PARAMETER);
        AddRestartEntry(source, target ? target : "", (flags & MOVEFILE_REPLACE_EXISTING) != 0);
        return TRUE;
    }
    if (!source || !target)
        return Fail(next_, ERROR_INVALID_PARAMETER);
    PlannedFile& from = Touch(source);
    if (!from.exists)
        return Fail(next_, ERROR_FILE_NOT_FOUND);
    if (from.directory)
        return Fail(next_, ERROR_ACCESS_DENIED);  // the run moves files only
    // The source is probed for rename access only, while a replaced target is probed for write and
    // delete access.
    if (InUse(source, true))
        return Fail(next_, ERROR_SHARING_VIOLATION);
    PlannedFile& to = Touch(target);
    if (to.exists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(next_, ERROR_ALREADY_EXISTS);
        // A replaced target that is a folder, is read-only or is held fails with
        // ERROR_ACCESS_DENIED, not a sharing error.
        if (to.directory || (to.attributes & FILE_ATTRIBUTE_READONLY) || InUse(target, false))
            return Fail(next_, ERROR_ACCESS_DENIED);
    } else if (!ParentExists(target)) {
        return Fail(next_, ERROR_PATH_NOT_FOUND);
    }
    // The target keeps the source's attributes, unlike a copy, and the source record is then
    // marked gone.
    to.exists = true;
    to.directory = false;
    to.changed = true;
    to.attributes = from.attributes;
    to.size = from.size;
    to.bytes = from.bytes;
    to.copyOf = from.copyOf;
    from.exists = false;
    from.bytes.reset();
    from.copyOf.clear();
    record_.Add(ChangeKind::MoveFile, from.path, "to " + to.path);
    return TRUE;
}

// Builds folder, up to three prefix characters and a hex number with .tmp. With unique nonzero
// only the name is made; otherwise the first number not taken is used, and an empty file is placed
// at it.
UINT PlannedFiles::GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR result) {
    if (!folder || !result)
        return next_.GetTempFileNameA(folder, prefix, unique, result);
    if (!Exists(folder))
        return Fail(next_, ERROR_DIRECTORY), 0;
    std::string base = folder;
    if (!base.empty() && base.back() != '\\')
        base += '\\';
    // Example: folder C:\Temp, prefix abcd and the counter at 0x1A give C:\Temp\abc1A.tmp.
    const std::string start = std::string(prefix ? prefix : "").substr(0, 3);
    // At most 0x10000 numbers are tried, and the counter wraps within 16 bits, so once every name
    // is taken the call fails with ERROR_FILE_EXISTS.
    for (unsigned tries = 0; tries < 0x10000; ++tries) {
        const unsigned number = unique ? unique : (nextTempNumber_++ & 0xFFFF);
        char name[16];
        std::snprintf(name, sizeof name, "%X.tmp", number);
        const std::string path = base + start + name;
        // The whole path, counted without its terminator, must stay below MAX_PATH before it is
        // copied into result.
        if (path.size() >= MAX_PATH)
            return Fail(next_, ERROR_BUFFER_OVERFLOW), 0;
        PlannedFile& file = Touch(path);
        // A given unique number is returned at once, whether or not the file exists, and no file
        // is placed.
        if (unique) {
            std::memcpy(result, path.c_str(), path.size() + 1);
            return number;
        }
        if (file.exists)
            continue;
        file.exists = true;
        file.directory = false;
        file.changed = true;
        file.size = 0;
        file.bytes = std::make_shared<const std::vector<BYTE>>();
        file.copyOf.clear();
        record_.Add(ChangeKind::CreateFile, file.path, "(empty, a temporary name)");
        std::memcpy(result, path.c_str(), path.size() + 1);
        return number;
    }
    return Fail(next_, ERROR_FILE_EXISTS), 0;
}

BOOL PlannedFiles::SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create) {
    // Never made here: a folder the run needs it makes itself.
    (void)create;
    // The create flag is dropped, so the machine never makes the folder.
    return next_.SHGetSpecialFolderPathA(owner, path, folder, FALSE);
}

// Shell change notices are dropped, since nothing changes on the machine.
void PlannedFiles::SHChangeNotify(LONG, UINT, LPCVOID, LPCVOID) {}

// Only an existing path takes the call; the change is recorded, and the descriptor itself is not
// stored in the plan.
BOOL PlannedFiles::SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                                    PSECURITY_DESCRIPTOR descriptor) {
    (void)what;
    (void)descriptor;
    PlannedFile& file = Touch(path);
    if (!file.exists)
        return Fail(next_, ERROR_FILE_NOT_FOUND);
    record_.Add(ChangeKind::SetFileSecurity, file.path);
    return TRUE;
}

// Places an empty file carrying the shortcut fields; without the parent folder the call does
// nothing and records nothing.
void PlannedFiles::SaveShellLink(const std::string& path, const std::string& target,
                                 const std::string& workingFolder, const std::string& icon,
                                 int iconIndex) {
    PlannedFile& file = Touch(path);
    if (!ParentExists(path))
        return;
    file.exists = true;
    file.directory = false;
    file.changed = true;
    file.bytes = std::make_shared<const std::vector<BYTE>>();
    file.copyOf.clear();
    file.size = 0;
    file.link = std::make_shared<const ShellLinkFields>(
        ShellLinkFields{target, workingFolder, icon.empty() ? target : icon, iconIndex});
    record_.Add(ChangeKind::CreateShortcut, file.path,
                "to " + target + " (in " + workingFolder + ", icon " +
                    (icon.empty() ? target : icon) + "," + std::to_string(iconIndex) + ")");
}

// Gets shortcut fields from the plan when it placed them; otherwise it reads them through the
// shell's link object from the machine file the record points at.
bool PlannedFiles::LoadShellLink(const std::string& path, ShellLinkFields* link) {
    PlannedFile& file = Touch(path);
    if (!file.exists || file.directory)
        return false;
    if (file.link) {
        *link = *file.link;
        return true;
    }
    // A file of the machine, never written by the plan: its shortcut is read
    // there.
    if (file.copyOf.empty())
        return false;
    // The path is widened because IPersistFile::Load takes a wide name; MAX_PATH units leave the
    // last element as the terminator.
    WCHAR wide[MAX_PATH + 1] = {0};
    if (next_.MultiByteToWideChar(CP_ACP, 0, file.copyOf.c_str(), -1, wide, MAX_PATH) <= 0)
        return false;
    IShellLinkA* shell = nullptr;
    if (FAILED(next_.CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkA, reinterpret_cast<void**>(&shell))) ||
        !shell) {
        return false;
    }
    bool read = false;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        persist) {
        char target[MAX_PATH + 1] = {0};
        char folder[MAX_PATH + 1] = {0};
        char icon[MAX_PATH + 1] = {0};
        int index = 0;
        // All four reads must succeed in order, or link is left untouched; SLGP_RAWPATH returns
        // the target with environment variables unexpanded.
        read = SUCCEEDED(persist->Load(wide, STGM_READ)) &&
               SUCCEEDED(shell->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
               SUCCEEDED(shell->GetWorkingDirectory(folder, MAX_PATH)) &&
               SUCCEEDED(shell->GetIconLocation(icon, MAX_PATH, &index));
        if (read)
            *link = ShellLinkFields{target, folder, icon, index};
        // Both interfaces are released on every path after they were obtained.
        persist->Release();
    }
    shell->Release();
    return read;
}

}  // namespace plan
