#include "platform/plan/plan_binding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/message_answers.h"
#include "platform/setup_log.h"

namespace plan {

// ---- the planned state --------------------------------------------------------------

struct PlanBinding::PlannedFile {
    std::string path;  // physical, as first named
    bool existedBefore = false;
    bool wasDirectory = false;
    uint64_t sizeBefore = 0;
    bool exists = false;
    bool directory = false;
    bool changed = false;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    uint64_t size = 0;
    // What a placed file holds: bytes the run wrote, or the contents of a
    // file of the machine (its path as the run named it then).
    std::shared_ptr<const std::vector<BYTE>> bytes;
    std::string copyOf;
};

struct PlanBinding::PlannedKey {
    std::string path;
    bool existedBefore = false;
    bool exists = false;
};

struct PlanBinding::PlannedValue {
    std::string key;
    std::string name;
    bool existedBefore = false;
    DWORD typeBefore = 0;
    std::vector<BYTE> dataBefore;
    bool exists = false;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct PlanBinding::KeyHandle {
    std::string path;
    bool writable = false;
};

struct PlanBinding::FileHandle {
    std::string path;  // as the run named it
    // Opened to write: the bytes the run writes, placed when it closes.
    std::shared_ptr<std::vector<BYTE>> bytes;
    // Opened to read a file or folder the plan placed: what it holds, and
    // where the next read starts.
    bool reading = false;
    bool directory = false;
    std::shared_ptr<const std::vector<BYTE>> contents;
    uint64_t position = 0;
};

struct PlanBinding::FindHandle {
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

namespace {

char FoldChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithFolded(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (FoldChar(text[i]) != FoldChar(prefix[i]))
            return false;
    }
    return true;
}

// A path as Windows reads it: repeated backslashes count as one (a network
// path keeps its two in front), and none closes it but a drive's root.
std::string TrimSlash(const std::string& path) {
    std::string trimmed;
    trimmed.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '\\' && i > 1 && !trimmed.empty() && trimmed.back() == '\\')
            continue;
        trimmed += path[i];
    }
    while (trimmed.size() > 3 && trimmed.back() == '\\')
        trimmed.pop_back();
    return trimmed;
}

std::string ParentOf(const std::string& path) {
    const std::string trimmed = TrimSlash(path);
    const size_t cut = trimmed.rfind('\\');
    if (cut == std::string::npos)
        return "";
    return cut == 2 ? trimmed.substr(0, 3) : trimmed.substr(0, cut);
}

std::string NameOf(const std::string& path) {
    const std::string trimmed = TrimSlash(path);
    const size_t cut = trimmed.rfind('\\');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Bytes(uint64_t size) {
    return std::to_string(size) + " bytes";
}

bool IsPredefined(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT;
}

HKEY RootOf(const std::string& path) {
    if (StartsWithFolded(path, "HKCU\\") || path == "HKCU")
        return HKEY_CURRENT_USER;
    if (StartsWithFolded(path, "HKCR\\") || path == "HKCR")
        return HKEY_CLASSES_ROOT;
    return HKEY_LOCAL_MACHINE;
}

std::string BelowRoot(const std::string& path) {
    const size_t cut = path.find('\\');
    return cut == std::string::npos ? "" : path.substr(cut + 1);
}

// The version resource of a program image in memory (RT_VERSION, the first
// one found), or nothing.
bool FindVersionResource(const std::vector<BYTE>& image, const BYTE** data, DWORD* size) {
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 <= image.size() ? image[at] | (image[at + 1] << 8) : 0;
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return at + 4 <= image.size() ? image[at] | (image[at + 1] << 8) | (image[at + 2] << 16) |
                                            (static_cast<uint32_t>(image[at + 3]) << 24)
                                      : 0;
    };
    if (u16(0) != 0x5A4D)
        return false;
    const size_t pe = u32(0x3C);
    if (u32(pe) != 0x4550)
        return false;
    const size_t sections = u16(pe + 6);
    const size_t optional = pe + 24;
    const size_t optionalSize = u16(pe + 20);
    const bool plus = u16(optional) == 0x20B;
    const size_t directories = optional + (plus ? 112 : 96);
    const uint32_t resourceRva = u32(directories + 2 * 8);
    if (resourceRva == 0)
        return false;
    const size_t table = optional + optionalSize;
    auto fileOffset = [&](uint32_t rva) -> size_t {
        for (size_t i = 0; i < sections; ++i) {
            const size_t header = table + i * 40;
            const uint32_t virtualAddress = u32(header + 12);
            const uint32_t virtualSize = std::max(u32(header + 8), u32(header + 16));
            if (rva >= virtualAddress && rva < virtualAddress + virtualSize)
                return rva - virtualAddress + u32(header + 20);
        }
        return 0;
    };
    const size_t root = fileOffset(resourceRva);
    if (root == 0)
        return false;
    // Type directory -> name directory -> language directory -> data entry.
    auto firstChild = [&](size_t directory, uint32_t wantedId, bool any) -> size_t {
        const size_t count = u16(directory + 12) + u16(directory + 14);
        for (size_t i = 0; i < count; ++i) {
            const size_t entry = directory + 16 + i * 8;
            if (!any && u32(entry) != wantedId)
                continue;
            return u32(entry + 4);
        }
        return 0xFFFFFFFF;
    };
    const size_t types = firstChild(root, 16, false);
    if (types == 0xFFFFFFFF || !(types & 0x80000000))
        return false;
    const size_t names = firstChild(root + (types & 0x7FFFFFFF), 0, true);
    if (names == 0xFFFFFFFF || !(names & 0x80000000))
        return false;
    const size_t languages = firstChild(root + (names & 0x7FFFFFFF), 0, true);
    if (languages == 0xFFFFFFFF || (languages & 0x80000000))
        return false;
    const size_t entry = root + languages;
    const size_t at = fileOffset(u32(entry));
    const uint32_t length = u32(entry + 4);
    if (at == 0 || at + length > image.size())
        return false;
    *data = image.data() + at;
    *size = length;
    return true;
}

}  // namespace

const char* ToString(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::CreateFolder:
            return "create folder";
        case ChangeKind::RemoveFolder:
            return "remove folder";
        case ChangeKind::CreateFile:
            return "create file";
        case ChangeKind::WriteFile:
            return "write file";
        case ChangeKind::CopyFile:
            return "copy file";
        case ChangeKind::MoveFile:
            return "move file";
        case ChangeKind::DeleteFile:
            return "delete file";
        case ChangeKind::SetFileSecurity:
            return "set owner and access list";
        case ChangeKind::CreateShortcut:
            return "create shortcut";
        case ChangeKind::DeleteAtRestart:
            return "delete at the restart";
        case ChangeKind::MoveAtRestart:
            return "move at the restart";
        case ChangeKind::CreateKey:
            return "create key";
        case ChangeKind::DeleteKey:
            return "delete key";
        case ChangeKind::SetValue:
            return "set value";
        case ChangeKind::DeleteValue:
            return "delete value";
        case ChangeKind::StartProgram:
            return "start program";
        case ChangeKind::EndProcess:
            return "end process";
        case ChangeKind::StopService:
            return "stop service";
        case ChangeKind::StartService:
            return "start service";
        case ChangeKind::Send:
            return "send";
        case ChangeKind::DeleteCertificate:
            return "delete certificate";
        case ChangeKind::Ask:
            return "ask";
    }
    return "?";
}

// ---- life -------------------------------------------------------------------------------

PlanBinding::PlanBinding(os::Binding& next) : ForwardingBinding(next) {
    // 64-bit Windows as start-up finds it: WOW64, and the redirection pair.
    BOOL answer = FALSE;
    PVOID previous = nullptr;
    is64BitWindows_ = next_.IsWow64Process(next_.GetCurrentProcess(), &answer) && answer &&
                      next_.Wow64DisableWow64FsRedirection(&previous) &&
                      next_.Wow64RevertWow64FsRedirection(previous);
    char windows[MAX_PATH + 1] = {0};
    next_.GetWindowsDirectoryA(windows, MAX_PATH);
    systemFolder_ = Fold(TrimSlash(windows) + "\\system32");
    wowFolder_ = TrimSlash(windows) + "\\SysWOW64";
}

PlanBinding::~PlanBinding() = default;

void PlanBinding::NoteRunStep(LPCSTR name, BOOL starting) {
    if (starting) {
        steps_.push_back(name ? name : "");
        runStarted_ = true;
    } else if (!steps_.empty()) {
        steps_.pop_back();
    }
    next_.NoteRunStep(name, starting);
}

void PlanBinding::Record(ChangeKind kind, const std::string& target, const std::string& detail) {
    std::string group = !steps_.empty() ? steps_.back()
                        : runStarted_   ? "after the run"
                                        : "start-up";
    setup_log::Line("plan: %s %s%s%s", ToString(kind), target.c_str(), detail.empty() ? "" : " ",
                    detail.c_str());
    changes_.push_back({group, kind, target, detail});
}

bool PlanBinding::Fail(DWORD error) {
    next_.SetLastError(error);
    return false;
}

void PlanBinding::NoteRedirection(bool off) {
    // Switched off and back in nested pairs: the state a revert restores is
    // the one before its own switch, which may still be off.
    if (off) {
        ++redirectionOff_;
    } else if (redirectionOff_ > 0) {
        --redirectionOff_;
    }
}

// ---- paths ------------------------------------------------------------------------------

std::string PlanBinding::Fold(const std::string& text) const {
    std::string folded;
    folded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const BYTE byte = static_cast<BYTE>(text[i]);
        if (byte >= 0x80 && i + 1 < text.size() && next_.IsDBCSLeadByte(byte)) {
            folded += text[i];
            folded += text[++i];
            continue;
        }
        folded += FoldChar(text[i]);
    }
    return folded;
}

std::string PlanBinding::Physical(const std::string& path) const {
    const std::string trimmed = TrimSlash(path);
    if (!is64BitWindows_ || redirectionOff_)
        return trimmed;
    const std::string folded = Fold(trimmed);
    if (folded == systemFolder_ || (folded.size() > systemFolder_.size() &&
                                    folded.compare(0, systemFolder_.size(), systemFolder_) == 0 &&
                                    folded[systemFolder_.size()] == '\\')) {
        return wowFolder_ + trimmed.substr(systemFolder_.size());
    }
    return trimmed;
}

PlanBinding::PlannedFile& PlanBinding::Touch(const std::string& logicalPath) {
    const std::string physical = Physical(logicalPath);
    const std::string key = Fold(physical);
    auto found = files_.find(key);
    if (found != files_.end())
        return *found->second;
    auto file = std::make_unique<PlannedFile>();
    file->path = physical;
    const std::string trimmed = TrimSlash(logicalPath);
    const DWORD attributes = next_.GetFileAttributesA(trimmed.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        file->existedBefore = file->exists = true;
        file->wasDirectory = file->directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        file->attributes = attributes;
        if (!file->directory) {
            WIN32_FIND_DATAA found;
            HANDLE find = next_.FindFirstFileA(trimmed.c_str(), &found);
            if (find != INVALID_HANDLE_VALUE) {
                file->size = file->sizeBefore =
                    (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
                next_.FindClose(find);
            }
            file->copyOf = trimmed;
        }
    }
    PlannedFile& result = *file;
    files_.emplace(key, std::move(file));
    return result;
}

bool PlanBinding::Exists(const std::string& logicalPath) {
    return Touch(logicalPath).exists;
}

bool PlanBinding::ParentExists(const std::string& logicalPath) {
    const std::string parent = ParentOf(logicalPath);
    if (parent.empty() || parent.size() <= 3)
        return true;
    PlannedFile& folder = Touch(parent);
    return folder.exists && folder.directory;
}

// Whether a file of the machine is held so that it cannot be written or
// deleted (or, for a rename, cannot even be moved): opening it for that
// with every sharing mode tells, and changes nothing.
bool PlanBinding::InUse(const std::string& logicalPath, bool forRename) {
    PlannedFile& file = Touch(logicalPath);
    if (!file.existedBefore || file.directory || !file.copyOf.size() ||
        Fold(Physical(file.copyOf)) != Fold(file.path)) {
        return false;  // only files that are still the machine's own can be held
    }
    // A program the plan ended holds its image no more: the run ends
    // every process of that name before it meets the file.
    if (endedImages_.count(Fold(NameOf(file.path))))
        return false;
    const DWORD access = forRename ? DELETE : (GENERIC_WRITE | DELETE);
    HANDLE probe = next_.CreateFileA(TrimSlash(logicalPath).c_str(), access,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return next_.GetLastError() == ERROR_SHARING_VIOLATION;
    next_.CloseHandle(probe);
    return false;
}

std::vector<std::string> PlanBinding::Listing(const std::string& logicalFolder) {
    const std::string folder = TrimSlash(logicalFolder);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const std::string pattern = folder + "\\*";
    PlannedFile& planned = Touch(folder);
    HANDLE find = planned.existedBefore && planned.wasDirectory
                      ? next_.FindFirstFileA(pattern.c_str(), &found)
                      : INVALID_HANDLE_VALUE;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name(found.cFileName, strnlen(found.cFileName, sizeof found.cFileName));
            if (name != "." && name != "..")
                names.push_back(name);
        } while (next_.FindNextFileA(find, &found));
        next_.FindClose(find);
    }
    std::vector<std::string> listing;
    for (const std::string& name : names) {
        if (Exists(folder + "\\" + name))
            listing.push_back(name);
    }
    const std::string parentKey = Fold(Physical(folder));
    for (const auto& [key, file] : files_) {
        if (!file->exists || Fold(ParentOf(file->path)) != parentKey)
            continue;
        const std::string name = NameOf(file->path);
        const std::string folded = Fold(name);
        bool listed = false;
        for (const std::string& existing : listing)
            listed = listed || Fold(existing) == folded;
        if (!listed)
            listing.push_back(name);
    }
    return listing;
}

// ---- files and folders ------------------------------------------------------------------

DWORD PlanBinding::GetFileAttributesA(LPCSTR path) {
    if (!path)
        return next_.GetFileAttributesA(path);
    PlannedFile& file = Touch(path);
    if (!file.exists) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return file.directory ? (file.attributes | FILE_ATTRIBUTE_DIRECTORY) : file.attributes;
}

BOOL PlanBinding::PathFileExistsA(LPCSTR path) {
    return path && Exists(path) ? TRUE : FALSE;
}

BOOL PlanBinding::SetFileAttributesA(LPCSTR path, DWORD attributes) {
    PlannedFile& file = Touch(path);
    if (!file.exists)
        return Fail(ERROR_FILE_NOT_FOUND);
    // Attributes are no change of the plan's own: they only decide what the
    // next operation on the file meets.
    file.attributes = attributes;
    return TRUE;
}

BOOL PlanBinding::CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    PlannedFile& folder = Touch(path);
    if (folder.exists)
        return Fail(ERROR_ALREADY_EXISTS);
    if (!ParentExists(path))
        return Fail(ERROR_PATH_NOT_FOUND);
    folder.exists = folder.directory = true;
    folder.attributes = FILE_ATTRIBUTE_DIRECTORY;
    folder.bytes.reset();
    folder.copyOf.clear();
    Record(ChangeKind::CreateFolder, folder.path, security ? "(with its own access list)" : "");
    return TRUE;
}

BOOL PlanBinding::RemoveDirectoryA(LPCSTR path) {
    PlannedFile& folder = Touch(path);
    if (!folder.exists)
        return Fail(ERROR_FILE_NOT_FOUND);
    if (!folder.directory)
        return Fail(ERROR_DIRECTORY);
    if (!Listing(path).empty())
        return Fail(ERROR_DIR_NOT_EMPTY);
    folder.exists = false;
    Record(ChangeKind::RemoveFolder, folder.path);
    return TRUE;
}

BOOL PlanBinding::DeleteFileA(LPCSTR path) {
    PlannedFile& file = Touch(path);
    if (!file.exists)
        return Fail(ERROR_FILE_NOT_FOUND);
    if (file.directory || (file.attributes & FILE_ATTRIBUTE_READONLY))
        return Fail(ERROR_ACCESS_DENIED);
    if (InUse(path, false))
        return Fail(ERROR_SHARING_VIOLATION);
    file.exists = false;
    file.bytes.reset();
    file.copyOf.clear();
    Record(ChangeKind::DeleteFile, file.path);
    return TRUE;
}

BOOL PlanBinding::CopyFileA(LPCSTR source, LPCSTR target, BOOL failIfExists) {
    PlannedFile& from = Touch(source);
    if (!from.exists || from.directory)
        return Fail(from.exists ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    PlannedFile& to = Touch(target);
    if (to.exists) {
        if (failIfExists)
            return Fail(ERROR_FILE_EXISTS);
        if (to.directory || (to.attributes & FILE_ATTRIBUTE_READONLY))
            return Fail(ERROR_ACCESS_DENIED);
        if (InUse(target, false))
            return Fail(ERROR_SHARING_VIOLATION);
    } else if (!ParentExists(target)) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    to.exists = true;
    to.directory = false;
    to.changed = true;
    to.attributes = FILE_ATTRIBUTE_ARCHIVE;
    to.size = from.size;
    to.bytes = from.bytes;
    to.copyOf = from.copyOf;
    Record(ChangeKind::CopyFile, to.path, "from " + from.path + " (" + Bytes(to.size) + ")");
    return TRUE;
}

BOOL PlanBinding::MoveFileExA(LPCSTR source, LPCSTR target, DWORD flags) {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (!source)
            return Fail(ERROR_INVALID_PARAMETER);
        AddRestartEntry(source, target ? target : "", (flags & MOVEFILE_REPLACE_EXISTING) != 0);
        return TRUE;
    }
    if (!source || !target)
        return Fail(ERROR_INVALID_PARAMETER);
    PlannedFile& from = Touch(source);
    if (!from.exists)
        return Fail(ERROR_FILE_NOT_FOUND);
    if (from.directory)
        return Fail(ERROR_ACCESS_DENIED);  // the run moves files only
    if (InUse(source, true))
        return Fail(ERROR_SHARING_VIOLATION);
    PlannedFile& to = Touch(target);
    if (to.exists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(ERROR_ALREADY_EXISTS);
        if (to.directory || (to.attributes & FILE_ATTRIBUTE_READONLY) || InUse(target, false))
            return Fail(ERROR_ACCESS_DENIED);
    } else if (!ParentExists(target)) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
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
    Record(ChangeKind::MoveFile, from.path, "to " + to.path);
    return TRUE;
}

UINT PlanBinding::GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR result) {
    if (!folder || !result)
        return next_.GetTempFileNameA(folder, prefix, unique, result);
    if (!Exists(folder))
        return Fail(ERROR_DIRECTORY), 0;
    std::string base = folder;
    if (!base.empty() && base.back() != '\\')
        base += '\\';
    const std::string start = std::string(prefix ? prefix : "").substr(0, 3);
    for (unsigned tries = 0; tries < 0x10000; ++tries) {
        const unsigned number = unique ? unique : (nextTempNumber_++ & 0xFFFF);
        char name[16];
        std::snprintf(name, sizeof name, "%X.tmp", number);
        const std::string path = base + start + name;
        if (path.size() >= MAX_PATH)
            return Fail(ERROR_BUFFER_OVERFLOW), 0;
        PlannedFile& file = Touch(path);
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
        Record(ChangeKind::CreateFile, file.path, "(empty, a temporary name)");
        std::memcpy(result, path.c_str(), path.size() + 1);
        return number;
    }
    return Fail(ERROR_FILE_EXISTS), 0;
}

HANDLE PlanBinding::CreateFileA(LPCSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
    const bool writes = (access & (GENERIC_WRITE | FILE_APPEND_DATA)) != 0 ||
                        disposition == CREATE_ALWAYS || disposition == CREATE_NEW ||
                        disposition == OPEN_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (!path)
        return next_.CreateFileA(path, access, share, security, disposition, flags, templateFile);
    if (!writes) {
        // What the plan placed, moved or took away is read from the plan;
        // the machine's own files as they are.
        PlannedFile& file = Touch(path);
        const bool planned = !file.existedBefore || file.changed || !file.exists ||
                             (!file.directory && Fold(Physical(file.copyOf)) != Fold(file.path));
        if (!planned)
            return next_.CreateFileA(path, access, share, security, disposition, flags,
                                     templateFile);
        if (!file.exists) {
            Fail(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        if (file.directory && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
            Fail(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (!file.directory && !file.bytes && !file.copyOf.empty())
            return next_.CreateFileA(file.copyOf.c_str(), access, share, security, disposition,
                                     flags, templateFile);
        auto handle = std::make_unique<FileHandle>();
        handle->path = path;
        handle->reading = true;
        handle->directory = file.directory;
        handle->contents = file.bytes;
        const uintptr_t value = nextHandle_++;
        fileHandles_.emplace(value, std::move(handle));
        next_.SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HANDLE>(value);
    }
    PlannedFile& file = Touch(path);
    if (file.exists) {
        if (disposition == CREATE_NEW) {
            Fail(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        if (file.directory || (file.attributes & FILE_ATTRIBUTE_READONLY) || InUse(path, false)) {
            Fail(file.directory || (file.attributes & FILE_ATTRIBUTE_READONLY)
                     ? ERROR_ACCESS_DENIED
                     : ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    } else if (!ParentExists(path)) {
        Fail(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto handle = std::make_unique<FileHandle>();
    handle->path = path;
    handle->bytes = std::make_shared<std::vector<BYTE>>();
    const uintptr_t value = nextHandle_++;
    fileHandles_.emplace(value, std::move(handle));
    next_.SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

BOOL PlanBinding::ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                           LPOVERLAPPED overlapped) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(file));
    if (found == fileHandles_.end())
        return next_.ReadFile(file, data, size, read, overlapped);
    FileHandle& handle = *found->second;
    if (!handle.reading || handle.directory)
        return Fail(ERROR_ACCESS_DENIED);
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

DWORD PlanBinding::SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(file));
    if (found == fileHandles_.end())
        return next_.SetFilePointer(file, distance, distanceHigh, method);
    if (method != FILE_BEGIN || distance < 0 || (distanceHigh && *distanceHigh != 0)) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    found->second->position = static_cast<uint64_t>(distance);
    next_.SetLastError(NO_ERROR);
    return static_cast<DWORD>(distance);
}

BOOL PlanBinding::GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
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
    info->nNumberOfLinks = 1;
    return TRUE;
}

namespace {

// What the plan answers for the owner of a file or folder it placed: the
// Administrators, as the run made it. The mark tells the plan's own
// descriptors from the machine's.
const char kPlanDescriptorMark[] = "PLANSD";
const BYTE kAdministratorsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

}  // namespace

BOOL PlanBinding::GetKernelObjectSecurity(HANDLE object, SECURITY_INFORMATION what,
                                          PSECURITY_DESCRIPTOR descriptor, DWORD size,
                                          LPDWORD needed) {
    if (!fileHandles_.count(reinterpret_cast<uintptr_t>(object)))
        return next_.GetKernelObjectSecurity(object, what, descriptor, size, needed);
    const DWORD total = 8 + sizeof kAdministratorsSid;
    if (needed)
        *needed = total;
    if (!descriptor || size < total)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    BYTE* bytes = reinterpret_cast<BYTE*>(descriptor);
    std::memset(bytes, 0, 8);
    std::memcpy(bytes, kPlanDescriptorMark, sizeof kPlanDescriptorMark);
    std::memcpy(bytes + 8, kAdministratorsSid, sizeof kAdministratorsSid);
    return TRUE;
}

BOOL PlanBinding::GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner,
                                             LPBOOL defaulted) {
    BYTE* bytes = reinterpret_cast<BYTE*>(descriptor);
    if (!bytes || std::memcmp(bytes, kPlanDescriptorMark, sizeof kPlanDescriptorMark) != 0)
        return next_.GetSecurityDescriptorOwner(descriptor, owner, defaulted);
    *owner = bytes + 8;
    if (defaulted)
        *defaulted = FALSE;
    return TRUE;
}

BOOL PlanBinding::WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                            LPOVERLAPPED overlapped) {
    auto found = fileHandles_.find(reinterpret_cast<uintptr_t>(file));
    if (found == fileHandles_.end())
        return next_.WriteFile(file, data, size, written, overlapped);
    if (found->second->reading)
        return Fail(ERROR_ACCESS_DENIED);
    const BYTE* bytes = static_cast<const BYTE*>(data);
    found->second->bytes->insert(found->second->bytes->end(), bytes, bytes + size);
    if (written)
        *written = size;
    return TRUE;
}

BOOL PlanBinding::CloseHandle(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    auto file = fileHandles_.find(value);
    if (file != fileHandles_.end() && file->second->reading) {
        fileHandles_.erase(file);
        return TRUE;
    }
    if (file != fileHandles_.end()) {
        PlannedFile& planned = Touch(file->second->path);
        planned.exists = true;
        planned.directory = false;
        planned.changed = true;
        planned.attributes = FILE_ATTRIBUTE_ARCHIVE;
        planned.size = file->second->bytes->size();
        planned.bytes = file->second->bytes;
        planned.copyOf.clear();
        Record(ChangeKind::WriteFile, planned.path, "(" + Bytes(planned.size) + ")");
        fileHandles_.erase(file);
        return TRUE;
    }
    if (processHandles_.erase(value))
        return TRUE;
    openedProcesses_.erase(value);
    return next_.CloseHandle(handle);
}

HANDLE PlanBinding::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data)
        return next_.FindFirstFileA(pattern, data);
    const std::string text = pattern;
    auto handle = std::make_unique<FindHandle>();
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
    if (name == "*" || name == "*.*") {
        const std::string folder = ParentOf(text);
        if (!Exists(folder)) {
            Fail(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        for (const std::string& child : Listing(folder))
            handle->entries.push_back(entryFor(folder + "\\" + child));
    } else if (name.find_first_of("*?") != std::string::npos) {
        // The run looks for whole folders or single files only.
        return next_.FindFirstFileA(pattern, data);
    } else if (Exists(text)) {
        handle->entries.push_back(entryFor(text));
    }
    if (handle->entries.empty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = handle->entries[0];
    handle->next = 1;
    const uintptr_t value = nextHandle_++;
    findHandles_.emplace(value, std::move(handle));
    return reinterpret_cast<HANDLE>(value);
}

BOOL PlanBinding::FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    auto found = findHandles_.find(reinterpret_cast<uintptr_t>(find));
    if (found == findHandles_.end())
        return next_.FindNextFileA(find, data);
    FindHandle& handle = *found->second;
    if (handle.next >= handle.entries.size())
        return Fail(ERROR_NO_MORE_FILES);
    *data = handle.entries[handle.next++];
    return TRUE;
}

BOOL PlanBinding::FindClose(HANDLE find) {
    if (findHandles_.erase(reinterpret_cast<uintptr_t>(find)))
        return TRUE;
    return next_.FindClose(find);
}

BOOL PlanBinding::SHGetSpecialFolderPathA(HWND owner, LPSTR path, int folder, BOOL create) {
    // Never made here: a folder the run needs it makes itself.
    (void)create;
    return next_.SHGetSpecialFolderPathA(owner, path, folder, FALSE);
}

void PlanBinding::SHChangeNotify(LONG, UINT, LPCVOID, LPCVOID) {}

BOOL PlanBinding::SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION what,
                                   PSECURITY_DESCRIPTOR descriptor) {
    (void)what;
    (void)descriptor;
    PlannedFile& file = Touch(path);
    if (!file.exists)
        return Fail(ERROR_FILE_NOT_FOUND);
    Record(ChangeKind::SetFileSecurity, file.path);
    return TRUE;
}

DWORD PlanBinding::GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    PlannedFile& file = Touch(path);
    if (handle)
        *handle = 0;
    if (!file.exists || file.directory) {
        Fail(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (!file.bytes)
        return next_.GetFileVersionInfoSizeA(file.copyOf.c_str(), handle);
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!FindVersionResource(*file.bytes, &data, &size)) {
        Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // As Windows answers for a resource of Unicode texts: room for the texts
    // a narrow query converts.
    return size * 2 + 4;
}

BOOL PlanBinding::GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
    PlannedFile& file = Touch(path);
    if (!file.exists || file.directory || !data)
        return Fail(ERROR_FILE_NOT_FOUND);
    if (!file.bytes)
        return next_.GetFileVersionInfoA(file.copyOf.c_str(), handle, size, data);
    const BYTE* resource = nullptr;
    DWORD length = 0;
    if (!FindVersionResource(*file.bytes, &resource, &length))
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::memset(data, 0, size);
    std::memcpy(data, resource, std::min(size, length));
    // The mark Windows leaves after a Unicode block for narrow queries.
    static const char kMark[4] = {'F', 'E', '2', 'X'};
    if (size >= length + 4)
        std::memcpy(static_cast<BYTE*>(data) + length, kMark, sizeof kMark);
    return TRUE;
}

// The restart list is a registry value: an entry scheduled now is one more
// pair in it, as MoveFileEx would write it, so that the run reads it back.
void PlanBinding::AddRestartEntry(const std::string& source, const std::string& target,
                                  bool replace) {
    auto wide = [&](const std::string& text) {
        std::vector<BYTE> bytes;
        const int count = next_.MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
        if (count <= 0)
            return bytes;
        std::vector<WCHAR> units(static_cast<size_t>(count));
        next_.MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, units.data(), count);
        for (int i = 0; i < count - 1; ++i) {
            const unsigned unit = static_cast<unsigned>(units[static_cast<size_t>(i)]) & 0xFFFF;
            bytes.push_back(static_cast<BYTE>(unit & 0xFF));
            bytes.push_back(static_cast<BYTE>(unit >> 8));
        }
        return bytes;
    };
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    PlannedValue& list = TouchValue(key, "PendingFileRenameOperations");
    std::vector<BYTE> bytes = list.exists ? list.data : std::vector<BYTE>();
    // Drop the list's closing zero, add the pair, close the list again.
    if (bytes.size() >= 4 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0 &&
        bytes[bytes.size() - 3] == 0 && bytes[bytes.size() - 4] == 0) {
        bytes.resize(bytes.size() - 2);
    }
    std::vector<BYTE> from = wide("\\??\\" + source);
    bytes.insert(bytes.end(), from.begin(), from.end());
    bytes.insert(bytes.end(), {0, 0});
    if (!target.empty()) {
        std::vector<BYTE> to = wide(std::string(replace ? "!" : "") + "\\??\\" + target);
        bytes.insert(bytes.end(), to.begin(), to.end());
    }
    bytes.insert(bytes.end(), {0, 0, 0, 0});
    list.exists = true;
    list.type = REG_MULTI_SZ;
    list.data = bytes;
    TouchKey(key).exists = true;
    if (target.empty()) {
        Record(ChangeKind::DeleteAtRestart, Physical(source));
    } else {
        Record(ChangeKind::MoveAtRestart, Physical(source), "onto " + Physical(target));
    }
}

// ---- registry ---------------------------------------------------------------------------

std::string PlanBinding::RootName(HKEY root) const {
    if (root == HKEY_CURRENT_USER)
        return "HKCU";
    if (root == HKEY_CLASSES_ROOT)
        return "HKCR";
    return "HKLM";
}

// The key's path as the registry keeps it: on 64-bit Windows a 32-bit view
// of HKLM\SOFTWARE lies under SOFTWARE\Wow6432Node.
bool PlanBinding::ResolveKey(HKEY parent, const char* subKey, REGSAM access,
                             std::string* path) const {
    std::string sub = subKey ? subKey : "";
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    if (IsPredefined(parent)) {
        if (is64BitWindows_ && parent == HKEY_LOCAL_MACHINE && !(access & KEY_WOW64_64KEY) &&
            (StartsWithFolded(sub, "SOFTWARE\\") || Fold(sub) == "SOFTWARE") &&
            !StartsWithFolded(sub, "SOFTWARE\\Wow6432Node")) {
            sub = sub.size() > 8 ? "SOFTWARE\\Wow6432Node\\" + sub.substr(9)
                                 : "SOFTWARE\\Wow6432Node";
        }
        *path = RootName(parent) + (sub.empty() ? "" : "\\" + sub);
        return true;
    }
    auto found = keyHandles_.find(reinterpret_cast<uintptr_t>(parent));
    if (found == keyHandles_.end())
        return false;
    *path = found->second->path + (sub.empty() ? "" : "\\" + sub);
    return true;
}

HKEY PlanBinding::OpenReal(const std::string& path, REGSAM access) const {
    HKEY key = nullptr;
    const REGSAM view = is64BitWindows_ ? KEY_WOW64_64KEY : 0;
    if (next_.RegOpenKeyExA(RootOf(path), BelowRoot(path).c_str(), 0, access | view, &key) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

// The machine's own key under a path, asked only of keys that were there
// before the run: asking for one the plan made would fail and be logged.
HKEY PlanBinding::OpenExisting(const std::string& path, REGSAM access) {
    return TouchKey(path).existedBefore ? OpenReal(path, access) : nullptr;
}

PlanBinding::PlannedKey& PlanBinding::TouchKey(const std::string& path) {
    const std::string folded = Fold(path);
    auto found = keys_.find(folded);
    if (found != keys_.end())
        return *found->second;
    auto key = std::make_unique<PlannedKey>();
    key->path = path;
    if (HKEY real = OpenReal(path, KEY_READ)) {
        key->existedBefore = key->exists = true;
        next_.RegCloseKey(real);
    }
    PlannedKey& result = *key;
    keys_.emplace(folded, std::move(key));
    return result;
}

bool PlanBinding::KeyExists(const std::string& path) {
    if (BelowRoot(path).empty())
        return true;
    // A key whose parent went is gone with it.
    const size_t cut = path.rfind('\\');
    if (cut != std::string::npos && !BelowRoot(path.substr(0, cut)).empty()) {
        const auto parent = keys_.find(Fold(path.substr(0, cut)));
        if (parent != keys_.end() && !parent->second->exists)
            return false;
    }
    return TouchKey(path).exists;
}

PlanBinding::PlannedValue& PlanBinding::TouchValue(const std::string& key,
                                                   const std::string& name) {
    const std::string folded = Fold(key) + "\n" + Fold(name);
    auto found = values_.find(folded);
    if (found != values_.end())
        return *found->second;
    auto value = std::make_unique<PlannedValue>();
    value->key = key;
    value->name = name;
    if (HKEY real = OpenExisting(key, KEY_QUERY_VALUE)) {
        DWORD type = 0;
        DWORD size = 0;
        if (next_.RegQueryValueExA(real, name.c_str(), nullptr, &type, nullptr, &size) ==
            ERROR_SUCCESS) {
            std::vector<BYTE> data(size);
            if (next_.RegQueryValueExA(real, name.c_str(), nullptr, &type, data.data(), &size) ==
                ERROR_SUCCESS) {
                data.resize(size);
                value->existedBefore = value->exists = true;
                value->type = value->typeBefore = type;
                value->data = value->dataBefore = data;
            }
        }
        next_.RegCloseKey(real);
    }
    PlannedValue& result = *value;
    values_.emplace(folded, std::move(value));
    return result;
}

HKEY PlanBinding::NewKeyHandle(const std::string& path, bool writable) {
    auto handle = std::make_unique<KeyHandle>();
    handle->path = path;
    handle->writable = writable;
    const uintptr_t value = nextHandle_++;
    keyHandles_.emplace(value, std::move(handle));
    return reinterpret_cast<HKEY>(value);
}

PlanBinding::KeyHandle* PlanBinding::FindKeyHandle(HKEY key) {
    auto found = keyHandles_.find(reinterpret_cast<uintptr_t>(key));
    return found == keyHandles_.end() ? nullptr : found->second.get();
}

namespace {

const REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | WRITE_DAC | WRITE_OWNER;

}  // namespace

LONG PlanBinding::RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path;
    if (!ResolveKey(key, subKey, access, &path))
        return ERROR_INVALID_HANDLE;
    if (!KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    const bool writes = (access & kWriteRights) != 0;
    if (PlannedKey& planned = TouchKey(path); planned.existedBefore) {
        // The machine decides the rights: opening asks nothing more of it.
        HKEY real = OpenReal(path, access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY));
        if (!real)
            return ERROR_ACCESS_DENIED;
        next_.RegCloseKey(real);
    }
    *result = NewKeyHandle(path, writes);
    return ERROR_SUCCESS;
}

LONG PlanBinding::RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    if (RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return RegOpenKeyExA(key, subKey, 0, KEY_READ, result);
}

LONG PlanBinding::RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                                  LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path;
    if (!ResolveKey(key, subKey, access, &path))
        return ERROR_INVALID_HANDLE;
    if (KeyExists(path)) {
        LONG opened = RegOpenKeyExA(key, subKey, 0, access, result);
        if (opened == ERROR_SUCCESS && disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        return opened;
    }
    // The keys made on the way, from the first missing one down, under the
    // nearest key that the machine lets this program make keys in.
    std::vector<std::string> missing;
    std::string existing = path;
    while (!BelowRoot(existing).empty() && !KeyExists(existing)) {
        missing.push_back(existing);
        existing = existing.substr(0, existing.rfind('\\'));
    }
    if (!BelowRoot(existing).empty() && TouchKey(existing).existedBefore) {
        HKEY real = OpenReal(existing, KEY_CREATE_SUB_KEY);
        if (!real)
            return ERROR_ACCESS_DENIED;
        next_.RegCloseKey(real);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        PlannedKey& made = TouchKey(*it);
        made.exists = true;
        Record(ChangeKind::CreateKey, made.path);
    }
    if (disposition)
        *disposition = REG_CREATED_NEW_KEY;
    *result = NewKeyHandle(path, true);
    return ERROR_SUCCESS;
}

LONG PlanBinding::QueryValue(HKEY key, const std::string& name, LPDWORD type, LPBYTE data,
                             LPDWORD size, bool) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle) {
        if (!IsPredefined(key))
            return ERROR_INVALID_HANDLE;
        return ERROR_FILE_NOT_FOUND;
    }
    if (!KeyExists(handle->path))
        return ERROR_KEY_DELETED;
    PlannedValue& value = TouchValue(handle->path, name);
    if (!value.exists)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value.type;
    const DWORD needed = static_cast<DWORD>(value.data.size());
    if (!data) {
        if (size)
            *size = needed;
        return ERROR_SUCCESS;
    }
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed)
        std::memcpy(data, value.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG PlanBinding::SetValue(HKEY key, const std::string& name, DWORD type, const BYTE* data,
                           DWORD size) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (!handle->writable)
        return ERROR_ACCESS_DENIED;
    if (!KeyExists(handle->path))
        return ERROR_KEY_DELETED;
    PlannedValue& value = TouchValue(handle->path, name);
    value.exists = true;
    value.type = type;
    value.data.assign(data, data + size);
    std::string shown;
    switch (type) {
        case REG_DWORD: {
            DWORD number = 0;
            std::memcpy(&number, data, std::min<DWORD>(size, sizeof number));
            shown = "REG_DWORD " + std::to_string(number);
            break;
        }
        case REG_SZ:
        case REG_EXPAND_SZ:
            shown =
                "REG_SZ " + Quote(std::string(reinterpret_cast<const char*>(data),
                                              strnlen(reinterpret_cast<const char*>(data), size)));
            break;
        default:
            shown = (type == REG_MULTI_SZ ? "REG_MULTI_SZ, " : "REG_BINARY, ") + Bytes(size);
            break;
    }
    Record(ChangeKind::SetValue, handle->path + "\\" + (name.empty() ? "(default)" : name), shown);
    return ERROR_SUCCESS;
}

LONG PlanBinding::RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data,
                                 DWORD size) {
    return SetValue(key, name ? name : "", type, data, size);
}

LONG PlanBinding::RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                                   LPDWORD size) {
    return QueryValue(key, name ? name : "", type, data, size, false);
}

namespace {

std::string NarrowName(LPCWSTR name) {
    std::string text;
    for (; name && *name; ++name)
        text += static_cast<char>(*name);
    return text;
}

}  // namespace

// The planned values keep their bytes as written: the run reads and writes
// the restart list in wide form only, and every other value in narrow form.
LONG PlanBinding::RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                                   LPDWORD size) {
    KeyHandle* handle = FindKeyHandle(key);
    if (handle && KeyExists(handle->path)) {
        // A value the plan has not met yet is read in wide form from the machine.
        const std::string folded = Fold(handle->path) + "\n" + Fold(NarrowName(name));
        if (values_.find(folded) == values_.end()) {
            PlannedValue& value = TouchValue(handle->path, NarrowName(name));
            if (HKEY real = OpenExisting(handle->path, KEY_QUERY_VALUE)) {
                DWORD wideType = 0;
                DWORD wideSize = 0;
                if (next_.RegQueryValueExW(real, name, nullptr, &wideType, nullptr, &wideSize) ==
                    ERROR_SUCCESS) {
                    std::vector<BYTE> bytes(wideSize);
                    if (next_.RegQueryValueExW(real, name, nullptr, &wideType, bytes.data(),
                                               &wideSize) == ERROR_SUCCESS) {
                        bytes.resize(wideSize);
                        value.data = value.dataBefore = bytes;
                        value.type = value.typeBefore = wideType;
                    }
                }
                next_.RegCloseKey(real);
            }
        }
    }
    return QueryValue(key, NarrowName(name), type, data, size, true);
}

LONG PlanBinding::RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data,
                                 DWORD size) {
    return SetValue(key, NarrowName(name), type, data, size);
}

LONG PlanBinding::RegDeleteValueA(HKEY key, LPCSTR name) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if (!handle->writable)
        return ERROR_ACCESS_DENIED;
    if (!KeyExists(handle->path))
        return ERROR_KEY_DELETED;
    PlannedValue& value = TouchValue(handle->path, name ? name : "");
    if (!value.exists)
        return ERROR_FILE_NOT_FOUND;
    value.exists = false;
    value.data.clear();
    Record(ChangeKind::DeleteValue,
           handle->path + "\\" + (value.name.empty() ? "(default)" : value.name));
    return ERROR_SUCCESS;
}

bool PlanBinding::HasSubkeys(const std::string& path) {
    const std::string prefix = Fold(path) + "\\";
    std::set<std::string> gone;
    for (const auto& [folded, key] : keys_) {
        if (folded.size() <= prefix.size() || folded.compare(0, prefix.size(), prefix) != 0 ||
            folded.find('\\', prefix.size()) != std::string::npos) {
            continue;
        }
        if (key->exists)
            return true;
        gone.insert(folded);
    }
    HKEY real = OpenExisting(path, KEY_READ);
    if (!real)
        return false;
    bool any = false;
    for (DWORD index = 0;; ++index) {
        char name[MAX_PATH + 1] = {0};
        DWORD nameSize = sizeof name;
        if (next_.RegEnumKeyExA(real, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        if (!gone.count(prefix + Fold(name))) {
            any = true;
            break;
        }
    }
    next_.RegCloseKey(real);
    return any;
}

LONG PlanBinding::DeleteKey(HKEY key, LPCSTR subKey, REGSAM access) {
    std::string path;
    if (!ResolveKey(key, subKey, access, &path))
        return ERROR_INVALID_HANDLE;
    if (!KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    PlannedKey& planned = TouchKey(path);
    if (planned.existedBefore) {
        HKEY real = OpenReal(path, DELETE);
        if (!real)
            return ERROR_ACCESS_DENIED;
        next_.RegCloseKey(real);
    }
    if (HasSubkeys(path))
        return ERROR_ACCESS_DENIED;  // a key with keys below it stays, as Windows keeps it
    planned.exists = false;
    // Its values go with it: the ones the plan has not met yet are read now.
    if (HKEY real = OpenExisting(path, KEY_QUERY_VALUE)) {
        std::vector<std::string> names;
        for (DWORD index = 0;; ++index) {
            char name[16384] = {0};
            DWORD nameSize = sizeof name;
            if (next_.RegEnumValueA(real, index, name, &nameSize, nullptr, nullptr, nullptr,
                                    nullptr) != ERROR_SUCCESS) {
                break;
            }
            names.emplace_back(name, nameSize);
        }
        next_.RegCloseKey(real);
        for (const std::string& name : names)
            TouchValue(path, name);
    }
    const std::string prefix = Fold(path) + "\n";
    for (auto& [folded, value] : values_) {
        if (folded.compare(0, prefix.size(), prefix) == 0) {
            value->exists = false;
            value->data.clear();
        }
    }
    Record(ChangeKind::DeleteKey, planned.path);
    return ERROR_SUCCESS;
}

LONG PlanBinding::RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    return DeleteKey(key, subKey, 0);
}

LONG PlanBinding::RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                                   LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                                   LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                                   LPDWORD securityDescriptorSize, PFILETIME lastWrite) {
    // Asked of keys the run only reads (the browsers' own): the machine's
    // answer is the planned one.
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    HKEY real = OpenExisting(handle->path, KEY_READ);
    if (!real) {
        if (subKeys)
            *subKeys = 0;
        if (values)
            *values = 0;
        return KeyExists(handle->path) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }
    const LONG result = next_.RegQueryInfoKeyA(real, keyClass, classSize, reserved, subKeys,
                                               maxSubKeyLen, maxClassLen, values, maxValueNameLen,
                                               maxValueLen, securityDescriptorSize, lastWrite);
    next_.RegCloseKey(real);
    return result;
}

LONG PlanBinding::RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                                LPDWORD reserved, LPSTR keyClass, LPDWORD classSize,
                                PFILETIME lastWrite) {
    KeyHandle* handle = FindKeyHandle(key);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    HKEY real = OpenExisting(handle->path, KEY_READ);
    if (!real)
        return ERROR_NO_MORE_ITEMS;
    const LONG result =
        next_.RegEnumKeyExA(real, index, name, nameSize, reserved, keyClass, classSize, lastWrite);
    next_.RegCloseKey(real);
    return result;
}

LONG PlanBinding::RegCloseKey(HKEY key) {
    if (keyHandles_.erase(reinterpret_cast<uintptr_t>(key)))
        return ERROR_SUCCESS;
    return next_.RegCloseKey(key);
}

// ---- modules ----------------------------------------------------------------------------

BOOL PlanBinding::Wow64DisableWow64FsRedirection(PVOID* previous) {
    // Still switched: the plan's reads must reach the right folder; and the
    // plan learns the thread's state.
    const BOOL ok = next_.Wow64DisableWow64FsRedirection(previous);
    if (ok)
        NoteRedirection(true);
    return ok;
}

BOOL PlanBinding::Wow64RevertWow64FsRedirection(PVOID previous) {
    const BOOL ok = next_.Wow64RevertWow64FsRedirection(previous);
    if (ok)
        NoteRedirection(false);
    return ok;
}

LONG PlanBinding::RegDeleteKeyExA(HKEY key, LPCSTR subKey, REGSAM access, DWORD) {
    return DeleteKey(key, subKey, access);
}

// ---- processes, services, windows -------------------------------------------------------

// A snapshot's walk passes over the processes the plan ended, and learns
// the names of the others.
BOOL PlanBinding::PastEnded(HANDLE snapshot, LPPROCESSENTRY32 entry, BOOL ok) {
    while (ok && endedProcesses_.count(entry->th32ProcessID))
        ok = next_.Process32Next(snapshot, entry);
    if (ok)
        processNames_[entry->th32ProcessID] = entry->szExeFile;
    return ok;
}

BOOL PlanBinding::Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return PastEnded(snapshot, entry, next_.Process32First(snapshot, entry));
}

BOOL PlanBinding::Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return PastEnded(snapshot, entry, next_.Process32Next(snapshot, entry));
}

HANDLE PlanBinding::OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
    HANDLE process = next_.OpenProcess(access, inherit, processId);
    if (process)
        openedProcesses_[reinterpret_cast<uintptr_t>(process)] = processId;
    return process;
}

BOOL PlanBinding::TerminateProcess(HANDLE process, UINT exitCode) {
    auto found = openedProcesses_.find(reinterpret_cast<uintptr_t>(process));
    if (found == openedProcesses_.end())
        return next_.TerminateProcess(process, exitCode);
    const DWORD pid = found->second;
    endedProcesses_.insert(pid);
    auto name = processNames_.find(pid);
    if (name != processNames_.end())
        endedImages_.insert(Fold(name->second));
    Record(ChangeKind::EndProcess, name != processNames_.end() ? name->second : "?",
           "(process " + std::to_string(pid) + ")");
    return TRUE;
}

DWORD PlanBinding::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (processHandles_.count(value)) {
        // The start's record tells that the run waits for the program.
        auto started = startedChanges_.find(value);
        if (started != startedChanges_.end() && milliseconds == INFINITE) {
            std::string& detail = changes_[started->second].detail;
            if (detail.rfind("(waited for", 0) != 0)
                detail = detail.empty() ? "(waited for)" : "(waited for, " + detail.substr(1);
        }
        return WAIT_OBJECT_0;
    }
    auto opened = openedProcesses_.find(value);
    if (opened != openedProcesses_.end() && endedProcesses_.count(opened->second))
        return WAIT_OBJECT_0;
    return next_.WaitForSingleObject(handle, milliseconds);
}

BOOL PlanBinding::CreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                                 LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR folder,
                                 LPSTARTUPINFOA, LPPROCESS_INFORMATION info) {
    const std::string shown = commandLine ? commandLine : (application ? application : "");
    Record(ChangeKind::StartProgram, shown, folder ? "(in " + std::string(folder) + ")" : "");
    StartedProcess(info);
    return TRUE;
}

BOOL PlanBinding::CreateProcessAsUserA(HANDLE, LPCSTR application, LPSTR commandLine,
                                       LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                       LPVOID, LPCSTR folder, LPSTARTUPINFOA,
                                       LPPROCESS_INFORMATION info) {
    const std::string shown = commandLine ? commandLine : (application ? application : "");
    Record(ChangeKind::StartProgram, shown,
           "(as the user logged on at the console" +
               (folder ? ", in " + std::string(folder) : std::string()) + ")");
    StartedProcess(info);
    return TRUE;
}

BOOL PlanBinding::CreateProcessWithTokenW(HANDLE, DWORD, LPCWSTR application, LPWSTR commandLine,
                                          DWORD, LPVOID, LPCWSTR folder, LPSTARTUPINFOW,
                                          LPPROCESS_INFORMATION info) {
    const std::string shown = Narrow(commandLine ? commandLine : application);
    Record(ChangeKind::StartProgram, shown,
           "(as the desktop's user" + (folder ? ", in " + Narrow(folder) : std::string()) + ")");
    StartedProcess(info);
    return TRUE;
}

void PlanBinding::StartedProcess(LPPROCESS_INFORMATION info) {
    if (!info)
        return;
    std::memset(info, 0, sizeof *info);
    const uintptr_t process = nextHandle_++;
    const uintptr_t thread = nextHandle_++;
    processHandles_.insert(process);
    processHandles_.insert(thread);
    if (!changes_.empty())
        startedChanges_[process] = changes_.size() - 1;
    info->hProcess = reinterpret_cast<HANDLE>(process);
    info->hThread = reinterpret_cast<HANDLE>(thread);
}

std::string PlanBinding::Narrow(LPCWSTR text) {
    if (!text)
        return "";
    char narrow[2 * MAX_PATH + 64] = {0};
    const int count =
        next_.WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
    return count > 0 ? std::string(narrow) : std::string();
}

void PlanBinding::Sleep(DWORD) {
    // Nothing runs in a plan that waiting would let finish.
}

SC_HANDLE PlanBinding::OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
    SC_HANDLE service = next_.OpenServiceA(manager, name, access);
    if (service)
        services_[reinterpret_cast<uintptr_t>(service)] = name ? name : "";
    return service;
}

BOOL PlanBinding::StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
    auto found = services_.find(reinterpret_cast<uintptr_t>(service));
    const std::string name = found == services_.end() ? std::string() : found->second;
    stoppedServices_.erase(Fold(name));
    Record(ChangeKind::StartService, name);
    return TRUE;
}

BOOL PlanBinding::ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
    auto found = services_.find(reinterpret_cast<uintptr_t>(service));
    if (found == services_.end() || control != SERVICE_CONTROL_STOP)
        return next_.ControlService(service, control, status);
    SERVICE_STATUS now{};
    if (!next_.QueryServiceStatus(service, &now))
        return FALSE;
    if (stoppedServices_.count(Fold(found->second)) || now.dwCurrentState == SERVICE_STOPPED)
        return Fail(ERROR_SERVICE_NOT_ACTIVE);
    stoppedServices_.insert(Fold(found->second));
    Record(ChangeKind::StopService, found->second);
    if (status) {
        *status = now;
        status->dwCurrentState = SERVICE_STOP_PENDING;
    }
    return TRUE;
}

BOOL PlanBinding::QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    if (!next_.QueryServiceStatus(service, status))
        return FALSE;
    auto found = services_.find(reinterpret_cast<uintptr_t>(service));
    if (found != services_.end() && stoppedServices_.count(Fold(found->second)))
        status->dwCurrentState = SERVICE_STOPPED;
    return TRUE;
}

BOOL PlanBinding::CloseServiceHandle(SC_HANDLE handle) {
    services_.erase(reinterpret_cast<uintptr_t>(handle));
    return next_.CloseServiceHandle(handle);
}

HWND PlanBinding::FindWindowA(LPCSTR className, LPCSTR title) {
    HWND window = next_.FindWindowA(className, title);
    if (window && title)
        windowTitles_[reinterpret_cast<uintptr_t>(window)] = title;
    return window;
}

LRESULT PlanBinding::SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM) {
    // A message to another program's window makes it act (a tool closes, the
    // watcher hears of the run): recorded, not sent.
    auto title = windowTitles_.find(reinterpret_cast<uintptr_t>(window));
    char text[96];
    std::snprintf(text, sizeof text, "message 0x%04X (%lu)", message,
                  static_cast<unsigned long>(wParam));
    Record(ChangeKind::Send, text,
           "to the window " + (title != windowTitles_.end()
                                   ? Quote(title->second)
                                   : std::to_string(reinterpret_cast<uintptr_t>(window))));
    return 0;
}

BOOL PlanBinding::BeginThread(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    // A plan runs on one thread; the step runs here and now.
    procedure(argument);
    return TRUE;
}

HANDLE PlanBinding::StartWorker(DWORD(WINAPI* procedure)(LPVOID), LPVOID argument) {
    // A plan runs on one thread: the work is done here and now.
    procedure(argument);
    static char worker;
    return &worker;
}

void PlanBinding::JoinWorker(HANDLE) {}

// ---- shell links, certificates, questions ----------------------------------------------

namespace {

// A shell link that is saved into the plan instead of onto the disk.
class PlanShellLink final : public IShellLinkA, public IPersistFile {
  public:
    explicit PlanShellLink(PlanBinding& plan) : plan_(plan) {}
    virtual ~PlanShellLink() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (std::memcmp(&iid, &IID_IShellLinkA, sizeof(GUID)) == 0) {
            *object = static_cast<IShellLinkA*>(this);
        } else if (std::memcmp(&iid, &IID_IPersistFile, sizeof(GUID)) == 0) {
            *object = static_cast<IPersistFile*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ++references_;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetPath(LPCSTR path) override {
        target_ = path ? path : "";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCSTR folder) override {
        folder_ = folder ? folder : "";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCSTR path, int index) override {
        icon_ = path ? path : "";
        iconIndex_ = index;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR path, BOOL) override {
        if (!path)
            return E_INVALIDARG;
        const int size = os::WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0)
            return E_FAIL;
        std::string narrow(static_cast<size_t>(size), '\0');
        os::WideCharToMultiByte(CP_ACP, 0, path, -1, &narrow[0], size, nullptr, nullptr);
        narrow.resize(strnlen(narrow.c_str(), narrow.size()));
        plan_.SaveShellLink(narrow, target_, folder_, icon_, iconIndex_);
        return S_OK;
    }
#ifdef _WIN32
    HRESULT STDMETHODCALLTYPE GetPath(LPSTR, int, WIN32_FIND_DATAA*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDescription(LPSTR, int) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPSTR, int) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetArguments(LPSTR, int) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPSTR, int, int*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCSTR, DWORD) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override {
        return E_NOTIMPL;
    }
#endif

  private:
    PlanBinding& plan_;
    ULONG references_ = 1;
    std::string target_;
    std::string folder_;
    std::string icon_;
    int iconIndex_ = 0;
};

}  // namespace

HRESULT PlanBinding::CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid,
                                      LPVOID* object) {
    if (std::memcmp(&clsid, &CLSID_ShellLink, sizeof(GUID)) != 0)
        return next_.CoCreateInstance(clsid, outer, context, iid, object);
    auto* link = new PlanShellLink(*this);
    const HRESULT result = link->QueryInterface(iid, object);
    link->Release();
    return result;
}

void PlanBinding::SaveShellLink(const std::string& path, const std::string& target,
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
    Record(ChangeKind::CreateShortcut, file.path,
           "to " + target + " (in " + workingFolder + ", icon " + (icon.empty() ? target : icon) +
               "," + std::to_string(iconIndex) + ")");
}

// A store is opened only if it is there, and only for reading: opening a
// system store the usual way makes its registry keys when they are missing.
// Where there is none, the run walks an empty store of memory.
HCERTSTORE PlanBinding::CertOpenStore(LPCSTR provider, DWORD encoding,
                                      HCRYPTPROV_LEGACY cryptProvider, DWORD flags,
                                      const void* parameter) {
    HCERTSTORE store = next_.CertOpenStore(
        provider, encoding, cryptProvider,
        flags | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, parameter);
    if (store || provider != CERT_STORE_PROV_SYSTEM_W)
        return store;
    return next_.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
}

PCCERT_CONTEXT PlanBinding::CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous) {
    PCCERT_CONTEXT certificate = next_.CertEnumCertificatesInStore(store, previous);
    auto deleted = [&](PCCERT_CONTEXT candidate) {
        for (const std::vector<BYTE>& bytes : deletedCertificates_) {
            if (bytes.size() == candidate->cbCertEncoded &&
                std::memcmp(bytes.data(), candidate->pbCertEncoded, bytes.size()) == 0) {
                return true;
            }
        }
        return false;
    };
    while (certificate && deleted(certificate))
        certificate = next_.CertEnumCertificatesInStore(store, certificate);
    return certificate;
}

BOOL PlanBinding::CertDeleteCertificateFromStore(PCCERT_CONTEXT certificate) {
    if (!certificate)
        return Fail(ERROR_INVALID_PARAMETER);
    deletedCertificates_.emplace_back(certificate->pbCertEncoded,
                                      certificate->pbCertEncoded + certificate->cbCertEncoded);
    std::string shown = "certificate " + std::to_string(deletedCertificates_.size());
    BYTE hash[20] = {0};
    DWORD hashSize = sizeof hash;
    if (next_.CertGetCertificateContextProperty(certificate, 3 /*CERT_SHA1_HASH_PROP_ID*/, hash,
                                                &hashSize) &&
        hashSize == sizeof hash) {
        shown = "certificate ";
        char digit[3];
        for (BYTE byte : hash) {
            std::snprintf(digit, sizeof digit, "%02X", byte);
            shown += digit;
        }
    }
    Record(ChangeKind::DeleteCertificate, shown, "from the current user's \"MY\" store");
    // Deleting frees the context, whatever the outcome.
    next_.CertFreeCertificateContext(certificate);
    return TRUE;
}

int PlanBinding::ShowMessage(HWND, const char* text, const char* caption, UINT style) {
    const int answer = DefaultMessageAnswer(style);
    static const char* const kAnswers[] = {"",      "OK",     "Cancel", "Abort",
                                           "Retry", "Ignore", "Yes",    "No"};
    const char* name = answer >= 1 && answer <= 7 ? kAnswers[answer] : "?";
    (void)caption;
    char detail[96];
    std::snprintf(detail, sizeof detail, "(box 0x%X): answered %s, its default button", style,
                  name);
    Record(ChangeKind::Ask, Quote(text ? text : ""), detail);
    return answer;
}

int PlanBinding::ShowMessageDefault(const char* text, UINT style) {
    return ShowMessage(nullptr, text, "", style);
}

// ---- outcome ----------------------------------------------------------------------------

std::vector<FileOutcome> PlanBinding::FileOutcomes() const {
    std::vector<FileOutcome> outcomes;
    for (const auto& [key, file] : files_) {
        if (file->existedBefore == file->exists && !file->changed &&
            file->wasDirectory == file->directory) {
            continue;
        }
        if (!file->existedBefore && !file->exists)
            continue;
        FileOutcome outcome;
        outcome.path = file->path;
        outcome.existedBefore = file->existedBefore;
        outcome.exists = file->exists;
        outcome.directory = file->exists ? file->directory : file->wasDirectory;
        outcome.size = file->exists ? file->size : 0;
        outcome.changed = file->changed && file->exists;
        outcomes.push_back(outcome);
    }
    return outcomes;
}

std::vector<KeyOutcome> PlanBinding::KeyOutcomes() const {
    std::vector<KeyOutcome> outcomes;
    for (const auto& [folded, key] : keys_) {
        if (key->existedBefore != key->exists)
            outcomes.push_back({key->path, key->existedBefore, key->exists});
    }
    return outcomes;
}

std::vector<ValueOutcome> PlanBinding::ValueOutcomes() const {
    std::vector<ValueOutcome> outcomes;
    for (const auto& [folded, value] : values_) {
        // A value of a key that went is gone with it.
        auto key = keys_.find(folded.substr(0, folded.find('\n')));
        const bool exists = value->exists && (key == keys_.end() || key->second->exists);
        if (value->existedBefore == exists &&
            (!exists || (value->type == value->typeBefore && value->data == value->dataBefore))) {
            continue;
        }
        ValueOutcome outcome;
        outcome.key = value->key;
        outcome.name = value->name;
        outcome.existedBefore = value->existedBefore;
        outcome.exists = exists;
        outcome.type = value->type;
        outcome.data = exists ? value->data : std::vector<BYTE>();
        outcomes.push_back(outcome);
    }
    return outcomes;
}

}  // namespace plan
