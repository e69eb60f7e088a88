/*
 * Implements the handle-relative entry operations on top of the native file calls. Names are
 * converted to UTF-16 from the ANSI code page, and every open goes through Create, which asks
 * NtCreateFile relative to a folder handle without following reparse points. NT statuses become
 * Windows last errors. Deletion marks an open handle and, when that fails and the caller allows
 * it, falls back to the restart list and notes a pending restart. RemoveFolder deletes the held
 * folder's entries, closes its handle, then reopens the folder through its parent and compares
 * file number and volume before deleting it.
 */
#include "core/by_handle.h"
#include "core/restart_list.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/run_outcome.h"
#include "core/system_paths.h"
#include "platform/setup_log.h"

namespace by_handle {
namespace {

// A name as the native layer takes it: UTF-16 of the ANSI code page's text.
std::vector<WCHAR> Wide(const std::string& name) {
    // With a length of -1 the count includes the closing zero, so "ab" gives 3. A failed
    // conversion leaves a vector of one zero, which Create refuses as an empty name with
    // ERROR_INVALID_NAME.
    const int count = os::MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
    std::vector<WCHAR> wide(count > 0 ? static_cast<size_t>(count) : 1, 0);
    if (count > 0)
        os::MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), count);
    return wide;
}

// The status as the Windows error, set as the last error; true for success.
bool Succeeded(NTSTATUS status) {
    // Non-negative NTSTATUS values are success, informational and warning codes included; the last
    // error is cleared so callers can read it either way.
    if (status >= 0) {
        os::SetLastError(ERROR_SUCCESS);
        return true;
    }
    os::SetLastError(os::RtlNtStatusToDosError(status));
    return false;
}

os::FileHandle Create(HANDLE folder, std::vector<WCHAR> wide, ACCESS_MASK access, ULONG share,
                      ULONG disposition, ULONG options, PSECURITY_DESCRIPTOR security) {
    // Names from Wide end in a zero, but ones built from a wstring do not, so one is added when it
    // is missing.
    if (wide.empty() || wide.back() != 0)
        wide.push_back(0);
    const size_t length = wide.size() - 1;  // without the closing zero
    // UNICODE_STRING sizes are 16-bit byte counts, and 0xFFF0 keeps MaximumLength, which is two
    // bytes more, in range. For example, "a.txt" gives a Length of 10 and a MaximumLength of 12.
    if (length == 0 || length * sizeof(WCHAR) > 0xFFF0) {
        os::SetLastError(ERROR_INVALID_NAME);
        return os::FileHandle();
    }
    UNICODE_STRING text;
    text.Length = static_cast<USHORT>(length * sizeof(WCHAR));
    text.MaximumLength = static_cast<USHORT>(wide.size() * sizeof(WCHAR));
    text.Buffer = wide.data();
    OBJECT_ATTRIBUTES attributes;
    std::memset(&attributes, 0, sizeof attributes);
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = folder;
    attributes.ObjectName = &text;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    attributes.SecurityDescriptor = security;
    IO_STATUS_BLOCK status;
    std::memset(&status, 0, sizeof status);
    HANDLE opened = nullptr;
    // SYNCHRONIZE must accompany FILE_SYNCHRONOUS_IO_NONALERT. FILE_OPEN_REPARSE_POINT is added to
    // every open, so a link at the name is opened itself and never followed.
    const NTSTATUS result = os::NtCreateFile(
        &opened, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!Succeeded(result))
        return os::FileHandle();
    return os::FileHandle(opened);
}

bool SetInformation(HANDLE entry, void* information, ULONG length, FILE_INFORMATION_CLASS kind) {
    IO_STATUS_BLOCK status;
    std::memset(&status, 0, sizeof status);
    return Succeeded(os::NtSetInformationFile(entry, &status, information, length, kind));
}

// The names a held folder lists (its path only names it for the listing).
std::vector<std::string> Names(const std::string& folderPath) {
    // Lists by path and skips . and ..; a missing folder gives an empty list, which DeleteEntries
    // then reports as success.
    std::vector<std::string> names;
    const setup_log::Expected empty{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    WIN32_FIND_DATAA found;
    os::FindHandle find(os::FindFirstFileA((folderPath + "\\*").c_str(), &found));
    if (!find)
        return names;
    do {
        const std::string name = TextFromBuffer(found.cFileName, sizeof found.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (os::FindNextFileA(find.Get(), &found));
    return names;
}

}  // namespace

os::FileHandle Open(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                    ULONG options) {
    return Create(folder, Wide(name), access, share, FILE_OPEN, options, nullptr);
}

os::FileHandle Open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG share,
                    ULONG options) {
    return Create(folder, std::vector<WCHAR>(name.begin(), name.end()), access, share, FILE_OPEN,
                  options, nullptr);
}

os::FileHandle Make(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                    bool makeFolder, PSECURITY_DESCRIPTOR security) {
    return Create(folder, Wide(name), access, share, FILE_CREATE,
                  makeFolder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, security);
}

bool Rename(HANDLE entry, HANDLE folder, const std::string& name, bool replace) {
    std::vector<WCHAR> wide = Wide(name);
    const size_t bytes = (wide.size() - 1) * sizeof(WCHAR);
    // FILE_RENAME_INFORMATION already ends in a one-character array, so adding the name's bytes
    // leaves one spare zeroed character; FileNameLength counts only the name, so "new.dll" gives
    // 14.
    std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFORMATION) + bytes, 0);
    FILE_RENAME_INFORMATION* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(bytes);
    std::memcpy(info->FileName, wide.data(), bytes);
    return SetInformation(entry, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
}

bool MarkForDeletion(HANDLE entry) {
    FILE_DISPOSITION_INFORMATION disposition;
    disposition.DoDeleteFile = TRUE;
    {
        // A read-only file refuses; it is made writable below.
        const setup_log::Expected readOnly{ERROR_ACCESS_DENIED};
        if (SetInformation(entry, &disposition, sizeof disposition, FileDispositionInformation))
            return true;
    }
    // Only a read-only entry gets a second try. Otherwise the answer is false, with
    // ERROR_ACCESS_DENIED as the last error whatever the first refusal was.
    const Facts facts = FactsOf(entry);
    BY_HANDLE_FILE_INFORMATION info;
    if (!facts.known || !os::GetFileInformationByHandle(entry, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
        os::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Zeroed times leave the times unchanged, and FILE_ATTRIBUTE_NORMAL clears read-only before
    // the deletion is asked for again.
    FILE_BASIC_INFORMATION basic;
    std::memset(&basic, 0, sizeof basic);
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetInformation(entry, &basic, sizeof basic, FileBasicInformation) &&
           SetInformation(entry, &disposition, sizeof disposition, FileDispositionInformation);
}

Facts FactsOf(HANDLE entry) {
    Facts facts;
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!os::GetFileInformationByHandle(entry, &info))
        return facts;
    facts.known = true;
    facts.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.links = info.nNumberOfLinks;
    facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.volume = info.dwVolumeSerialNumber;
    return facts;
}

std::string RandomDigits() {
    BYTE random[8] = {0};
    if (!os::RtlGenRandom(random, sizeof random))
        return "";
    char digits[17] = {0};
    // Each step writes two uppercase digits plus a zero that the next step overwrites; the final
    // zero lands in the seventeenth character.
    for (int i = 0; i < 8; ++i)
        std::snprintf(digits + 2 * i, 3, "%02X", random[i]);
    return digits;
}

bool DeleteEntry(HANDLE folder, const std::string& folderPath, const std::string& name,
                 bool mayWaitForRestart) {
    const std::string path = folderPath + "\\" + name;
    os::FileHandle entry;
    {
        const setup_log::Expected gone{ERROR_FILE_NOT_FOUND};
        entry = Open(folder, name, kRemove, kShareAll);
    }
    if (!entry) {
        const DWORD error = os::GetLastError();
        // Absence counts as deleted; any other open failure is logged and may still go to the
        // restart list.
        if (error == ERROR_FILE_NOT_FOUND)
            return true;
        setup_log::Line("could not open %s to delete it (error %lu)", path.c_str(),
                        static_cast<unsigned long>(error));
    } else {
        // A file in use (a library loaded somewhere) cannot be deleted: it
        // is named below.
        const setup_log::Expected inUse{ERROR_ACCESS_DENIED, ERROR_DIR_NOT_EMPTY};
        // The entry is then deleted when its last handle closes: this one at return, unless
        // another open handle keeps it.
        if (MarkForDeletion(entry.Get()))
            return true;
    }
    entry.Reset();
    if (mayWaitForRestart && restart_list::ListForDeletion(path)) {
        setup_log::Line("in use, deleted at the restart: %s", path.c_str());
        run_outcome::NoteRestartPending(path);
        return true;
    }
    return false;
}

bool DeleteEntries(HANDLE folder, const std::string& folderPath, bool mayWaitForRestart) {
    bool whole = true;
    for (const std::string& entry : Names(folderPath))
        whole &= DeleteEntry(folder, folderPath, entry, mayWaitForRestart);
    return whole;
}

bool DeleteFolder(HANDLE parent, const std::string& parentPath, const std::string& name,
                  const Facts& held, bool mayWaitForRestart) {
    const std::string path = parentPath + "\\" + name;
    os::FileHandle folder;
    {
        const setup_log::Expected goneOrRefused{ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                                ERROR_SHARING_VIOLATION};
        folder = Open(parent, name, kRemove, kShareAll, FILE_DIRECTORY_FILE);
    }
    if (!folder && os::GetLastError() == ERROR_FILE_NOT_FOUND)
        return true;
    if (folder) {
        const Facts again = FactsOf(folder.Get());
        // A different number or volume, or a link now at the name, means the name leads elsewhere;
        // nothing is deleted and the restart list is not used.
        if (!held.known || !again.known || again.id != held.id || again.volume != held.volume ||
            again.link) {
            setup_log::Line("%s is another folder now; it is not removed", path.c_str());
            return false;
        }
        // Not empty yet (an entry waits for the restart), or refused: it
        // waits for the restart too, below.
        const setup_log::Expected notEmpty{ERROR_DIR_NOT_EMPTY, ERROR_ACCESS_DENIED};
        if (MarkForDeletion(folder.Get()))
            return true;
    }
    folder.Reset();
    // Reached when the folder could not be opened for a reason other than absence, or could not be
    // marked for deletion.
    if (mayWaitForRestart && restart_list::ListForDeletion(path)) {
        run_outcome::NoteRestartPending(path);
        return true;
    }
    setup_log::Line("could not remove %s", path.c_str());
    return false;
}

bool RemoveFolder(HANDLE parent, const std::string& parentPath, const std::string& name,
                  os::FileHandle held, bool mayWaitForRestart) {
    const Facts facts = FactsOf(held.Get());
    if (!facts.known || !facts.folder || facts.link)
        return false;
    // The entries are deleted through the held handle, and held is closed before DeleteFolder
    // reopens the folder by name.
    const bool entries = DeleteEntries(held.Get(), parentPath + "\\" + name, mayWaitForRestart);
    held.Reset();
    // DeleteFolder is evaluated first, so the folder is tried, and may go to the restart list,
    // even when an entry stayed.
    return DeleteFolder(parent, parentPath, name, facts, mayWaitForRestart) && entries;
}

}  // namespace by_handle
