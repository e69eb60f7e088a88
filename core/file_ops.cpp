#include "core/file_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "core/by_handle.h"
#include "core/own_image.h"
#include "core/private_folder.h"
#include "core/system_paths.h"
#include "core/run_outcome.h"
#include "core/restart_list.h"
#include "platform/rules/paths.h"
#include "platform/os.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace {

// The folders a file in use is moved into, one a file.
const char kAsideFolderPrefix[] = "DUDiRezaAside_";

bool IsLeadByte(unsigned char byte) {
    return os::IsDBCSLeadByte(byte) != FALSE;
}

// The same file to Windows: its path compared as Windows compares names.
bool SameText(const std::string& a, const std::string& b) {
    return rules::SameName(a, b, IsLeadByte);
}

}  // namespace

std::string ParentPath(const std::string& path) {
    size_t count = 0;
    for (char c : path)
        count += c == '\\';
    if (count < 2)
        return "";
    return path.substr(0, path.rfind('\\'));
}

bool CreateFolderPath(const std::string& path) {
    for (size_t at = path.find('\\');; at = path.find('\\', at + 1)) {
        std::string prefix = at == std::string::npos ? path : path.substr(0, at + 1);
        const setup_log::Expected madeMeanwhile{ERROR_ALREADY_EXISTS};
        if (!os::PathFileExistsA(prefix.c_str()) &&
            !os::CreateDirectoryA(prefix.c_str(), nullptr)) {
            return false;
        }
        if (at == std::string::npos)
            break;
    }
    return true;
}

bool IsDirectory(const std::string& path) {
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    DWORD attributes = os::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

enum class Entry {
    // A file to be removed: if it cannot even be renamed, its deletion waits
    // for the restart at its place.
    File,
    // A file to be replaced by a copy: never scheduled for deletion at its
    // place, since that would delete the copy that is to stand there.
    FileToReplace,
    // A sub-folder met while emptying a folder: it cannot be moved onto its
    // temporary file and stays; the removal of the folder that holds it is
    // deferred instead, which its caller notes.
    SubFolder,
};
bool DeleteOrDeferEntry(const std::string& path, Entry entry);

}  // namespace

bool DeleteOrDefer(const std::string& path) {
    // A copy that an earlier run left to be moved onto this path at the
    // restart would bring the file back.
    restart_list::TakeOut(path, restart_list::Match::MovesOntoPath);
    return DeleteOrDeferEntry(path, Entry::File);
}

namespace {

bool DeleteOrDeferEntry(const std::string& path, Entry entry) {
    // A file to be removed that stays counts as a failure here; a file to
    // be replaced still has other ways out of the copy's way, and the caller
    // answers for the placement.
    const bool isFile = entry == Entry::File;
    {
        // A file that is gone already, or one in use that is moved aside
        // below, is no failure of this call: what cannot be done in the end
        // is noted as the run's outcome.
        const setup_log::Expected handled{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                          ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
        if (os::DeleteFileA(path.c_str()))
            return true;
    }
    // A file that is not there is gone already: moving it aside could only
    // fail and leave an empty temporary file behind.
    const DWORD error = os::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return true;
    // A folder cannot be moved onto a temporary file.
    if (entry == Entry::SubFolder)
        return false;

    // The file moves into a folder of the run's own on its volume (the move
    // is a rename): made new under a random name, protected, held while the
    // file moves in. A shared folder's names (the temporary folder's
    // "_@....tmp") could all be taken by anyone.
    std::vector<PrivateFolder::Place> places = PlacesOnVolumeOf(path);
    if (places.empty()) {
        char module[MAX_PATH + 1] = {0};
        os::GetModuleFileNameA(nullptr, module, MAX_PATH);
        places = PlacesOnVolumeOf(TextFromBuffer(module, sizeof module));
    }
    PrivateFolder aside;
    if (!aside.Create(places, kAsideFolderPrefix)) {
        if (isFile)
            run_outcome::NoteFailure("move aside", path);
        return false;
    }
    const std::string moved = aside.Path() + path.substr(path.rfind('\\') + 1);
    std::string folder = aside.Path();
    folder.pop_back();
    // The file's new name is listed for deletion at the restart before the
    // file moves there, and its folder after it: a run that stops in
    // between leaves listed names, never a file or folder that nothing will
    // delete (an empty folder also goes with the next run's left folders).
    bool listed = restart_list::ListForDeletion(moved);
    if (listed && !restart_list::ListForDeletion(folder)) {
        const DWORD listError = os::GetLastError();
        restart_list::TakeOut(moved, restart_list::Match::AnythingAtPath);
        os::SetLastError(listError);
        listed = false;
    }
    if (!listed) {
        const DWORD listError = os::GetLastError();
        aside.Remove();
        if (isFile)
            run_outcome::NoteFailure("move aside", path);
        os::SetLastError(listError);
        return false;
    }
    if (!os::MoveFileExA(path.c_str(), moved.c_str(), 0)) {
        const DWORD moveError = os::GetLastError();
        // The empty folder would only be left behind, and the listed
        // deletions with it.
        restart_list::TakeOut(moved, restart_list::Match::AnythingAtPath);
        restart_list::TakeOut(folder, restart_list::Match::AnythingAtPath);
        aside.Remove();
        os::SetLastError(moveError);
        // A file held open without sharing cannot even be renamed, but its
        // deletion can still wait for the restart.
        if (entry == Entry::File && restart_list::ListForDeletion(path)) {
            run_outcome::NoteRestartPending(path);
            return true;
        }
        if (isFile)
            run_outcome::NoteFailure("move aside", path);
        os::SetLastError(moveError);
        return false;
    }
    setup_log::Line("moved aside for deletion at restart: %s -> %s", path.c_str(), moved.c_str());
    return true;
}

}  // namespace

void RemoveLeftAsideFolders() {
    RemoveLeftFolders(PrivateFolderPlaces(), kAsideFolderPrefix, true);
}

bool RemoveFolder(const std::string& folder, const std::string& last) {
    if (!os::PathFileExistsA(folder.c_str()))
        return true;
    DWORD folderAttributes;
    {
        const setup_log::Expected goneMeanwhile{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        folderAttributes = os::GetFileAttributesA(folder.c_str());
    }
    if (folderAttributes != INVALID_FILE_ATTRIBUTES &&
        (folderAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link stands where the folder was: the link goes, never what it
        // points to.
        if (os::RemoveDirectoryA(folder.c_str()) || os::DeleteFileA(folder.c_str()))
            return true;
        run_outcome::NoteFailure("remove", folder);
        return false;
    }
    bool failed = false;
    if (IsDirectory(folder)) {
        WIN32_FIND_DATAA found;
        std::string pattern = folder + "\\*";
        os::FindHandle find(os::FindFirstFileA(pattern.c_str(), &found));
        if (!find) {
            failed = true;
        } else {
            struct Found {
                std::string name;
                DWORD attributes;
            };
            std::vector<Found> names;
            do {
                std::string name = TextFromBuffer(found.cFileName, sizeof found.cFileName);
                if (name != "." && name != "..")
                    names.push_back({name, found.dwFileAttributes});
            } while (os::FindNextFileA(find.Get(), &found));
            find.Reset();
            if (!last.empty()) {
                std::stable_partition(names.begin(), names.end(), [&last](const Found& item) {
                    return !SameText(item.name, last);
                });
            }
            for (const Found& item : names) {
                const bool isFolder = (item.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                std::string entry = folder + "\\" + item.name;
                if (entry.size() > MAX_PATH)
                    continue;
                if (item.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    // A link inside is removed as a link, never entered.
                    if (!(isFolder ? os::RemoveDirectoryA(entry.c_str())
                                   : os::DeleteFileA(entry.c_str()))) {
                        failed = true;
                        run_outcome::NoteFailure("remove", entry);
                    }
                    continue;
                }
                {
                    // What cannot be deleted now is moved aside below.
                    const setup_log::Expected handled{ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
                    os::SetFileAttributesA(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
                    if (os::DeleteFileA(entry.c_str()))
                        continue;
                }
                if (!SameText(entry, OwnModulePath()))
                    DeleteOrDeferEntry(entry, isFolder ? Entry::SubFolder : Entry::File);
            }
        }
    }
    os::SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!os::RemoveDirectoryA(folder.c_str())) {
        if (restart_list::ListForDeletion(folder)) {
            run_outcome::NoteRestartPending(folder);
        } else {
            failed = true;
            run_outcome::NoteFailure("remove", folder);
        }
    }
    return !failed;
}

namespace {

// Writes the bytes to be placed to a path (a copy of a file, or of the
// running program's own file), as CopyFileA would: false with the last
// error set when it could not.
typedef std::function<bool(const std::string& target)> CopyTo;

// Where the new bytes of a target are written before they take its place:
// beside it, under the "_@" name that the restart list and a later run know
// as this setup's own ("_@" and the target's name, ".new"). A copy that an
// earlier run left there unfinished is written over.
std::string BesidePath(const std::string& target) {
    const size_t cut = target.rfind('\\');
    return target.substr(0, cut + 1) + "_@" + target.substr(cut + 1) + ".new";
}

bool ReplaceWith(const CopyTo& copyTo, const std::string& target) {
    // What the restart list would do to the target (a removal before this run
    // may have left its deletion there) would undo this copy.
    restart_list::TakeOut(target, restart_list::Match::AnythingAtPath);
    // The copy is whole before it takes the target's place: a disk that fills
    // up, or a run that stops, leaves the file that stood there as it was.
    const std::string beside = BesidePath(target);
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        os::SetFileAttributesA(beside.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    if (!copyTo(beside)) {
        const DWORD error = os::GetLastError();
        {
            // A copy cut short goes; one that was never made is no failure.
            const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
            os::DeleteFileA(beside.c_str());
        }
        os::SetLastError(error);
        return false;
    }
    {
        // A first installation finds no file to replace; one in use or held
        // is moved out of the way below.
        const setup_log::Expected absentOrHeld{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                               ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
        os::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (os::MoveFileExA(beside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
    }
    DWORD error = os::GetLastError();
    // A folder of the target's name is no file in use: it never moves aside.
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
        !SameText(target, OwnModulePath()) && !IsDirectory(target)) {
        // A loaded library cannot be replaced but can be renamed: it goes
        // aside, and the copy takes its place.
        if (DeleteOrDeferEntry(target, Entry::FileToReplace) &&
            os::MoveFileExA(beside.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return true;
        }
        error = os::GetLastError();
        // Held open without sharing, it cannot even be renamed: the copy
        // waits beside it and is moved onto it at the next restart.
        if (error == ERROR_SHARING_VIOLATION && restart_list::MoveOntoAtRestart(beside, target)) {
            run_outcome::NoteRestartPending(target);
            return true;
        }
    }
    os::DeleteFileA(beside.c_str());
    os::SetLastError(error);
    return false;
}

}  // namespace

bool ReplaceCopy(const std::string& source, const std::string& target) {
    return ReplaceWith(
        [&source](const std::string& to) {
            return os::CopyFileA(source.c_str(), to.c_str(), FALSE) != FALSE;
        },
        target);
}

bool ReplaceCopyOfOwnImage(const std::string& target) {
    return ReplaceWith(own_image::CopyTo, target);
}

bool DeleteSpecialFolderItem(const std::string& relativeName, int shellFolder) {
    char folder[MAX_PATH + 1] = {0};
    os::SHGetSpecialFolderPathA(nullptr, folder, shellFolder, FALSE);
    OSVERSIONINFOA version;
    std::memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (os::GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        // Windows 9x keeps the shared folders under the Windows folder.
        os::GetSystemDirectoryA(folder, MAX_PATH);
        const char* tail = shellFolder == CSIDL_COMMON_DESKTOPDIRECTORY
                               ? "WINDOWS\\ALL Users\\Desktop"
                           : shellFolder == CSIDL_COMMON_PROGRAMS ? "WINDOWS\\Start Menu\\Programs"
                                                                  : nullptr;
        if (tail && std::strlen(folder) >= 3)
            std::snprintf(folder + 3, MAX_PATH - 3, "%s", tail);
    }
    std::string base = TextFromBuffer(folder, sizeof folder);
    std::string item = base + relativeName;
    {
        // The item may never have been made, or been deleted by the user.
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        os::SetFileAttributesA(item.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    // One that cannot go now goes at the restart, or is noted.
    bool gone = DeleteOrDefer(item);
    os::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA | SHCNF_FLUSH, base.c_str(), nullptr);

    std::string parent = ParentPath(relativeName);
    if (parent.empty())
        return gone;
    gone &= RemoveFolder(base + parent);
    std::string grandParent = ParentPath(parent);
    if (!grandParent.empty())
        gone &= RemoveFolder(base + grandParent);
    return gone;
}

std::string FileVersionText(const std::string& path, const char* defaultText) {
    std::string result = defaultText ? defaultText : "";
    DWORD handle = 0;
    DWORD size = os::GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0)
        return result;
    std::vector<BYTE> block(size + 2, 0);
    if (!os::GetFileVersionInfoA(path.c_str(), handle, size, block.data()))
        return result;
    LPVOID translation = nullptr;
    UINT length = 0;
    if (!os::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &length) ||
        !translation || length < 4) {
        return result;
    }
    const WORD* words = static_cast<const WORD*>(translation);
    char query[64];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", words[0],
                  words[1]);
    LPVOID value = nullptr;
    if (os::VerQueryValueA(block.data(), query, &value, &length) && value && length > 0) {
        std::string version = TextFromBuffer(static_cast<const char*>(value), length);
        if (!version.empty()) {
            result.clear();
            for (char c : version) {
                if (c == ',') {
                    result += '.';
                } else if (c != ' ') {
                    result += c;
                }
            }
        }
    }
    return result;
}
