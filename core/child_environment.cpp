#include "core/child_environment.h"

#include <algorithm>
#include <cstring>

#include "core/program_place.h"
#include "core/program_start.h"
#include "core/restart_list.h"
#include "core/run_outcome.h"
#include "core/security.h"
#include "core/system_paths.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace child_environment {

const char kFolderPrefix[] = "DUDiRezaKit_";

namespace {

// Folders a program made inside its temporary folder are followed this deep
// at most.
const int kDeepest = 16;

std::wstring FoldedName(const std::wstring& entry) {
    // "=C:=C:\Tools" names the current folder of drive C: its name is "=C:".
    const size_t equals = entry.find(L'=', 1);
    std::wstring name = entry.substr(0, equals == std::wstring::npos ? entry.size() : equals);
    for (WCHAR& c : name) {
        if (c >= L'a' && c <= L'z')
            c = static_cast<WCHAR>(c - L'a' + L'A');
    }
    return name;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

// What cannot go now (a program that runs on from the folder holds it) is
// deleted at the next restart; nothing waits for that restart. A path listed
// by an earlier attempt is listed once. What cannot even wait for the
// restart stays, and the run says it could not remove it.
void DeleteAtRestart(const std::string& path) {
    restart_list::TakeOut(path, restart_list::Match::AnythingAtPath);
    if (restart_list::ListForDeletion(path)) {
        setup_log::Line("in use, deleted at the restart: %s", path.c_str());
    } else {
        run_outcome::NoteFailure("remove", path);
    }
}

// What went now leaves the restart list, where an earlier attempt put it.
void Gone(const std::string& path, bool listedBefore) {
    if (listedBefore)
        restart_list::TakeOut(path, restart_list::Match::AnythingAtPath);
}

// Empties a folder of the run's own (only administrators write in it, so
// its entries are worked by their paths): files deleted, folders emptied
// and removed, links removed as links and never followed. `listedBefore`:
// an earlier attempt may have listed its entries for the restart.
void Empty(const std::string& folder, int depth, bool listedBefore) {
    struct Found {
        std::string name;
        DWORD attributes;
    };
    std::vector<Found> entries;
    {
        const setup_log::Expected none{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        WIN32_FIND_DATAA found;
        os::FindHandle find(os::FindFirstFileA((folder + "\\*").c_str(), &found));
        if (!find)
            return;
        do {
            const std::string name = TextFromBuffer(found.cFileName, sizeof found.cFileName);
            if (name != "." && name != "..")
                entries.push_back({name, found.dwFileAttributes});
        } while (os::FindNextFileA(find.Get(), &found));
    }
    for (const Found& entry : entries) {
        const std::string path = folder + "\\" + entry.name;
        const bool isFolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // In use or not empty: deleted at the restart below.
        const setup_log::Expected handled{ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                                          ERROR_DIR_NOT_EMPTY};
        if (isFolder && !(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && depth < kDeepest)
            Empty(path, depth + 1, listedBefore);
        if (!isFolder && (entry.attributes & FILE_ATTRIBUTE_READONLY))
            os::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (isFolder ? os::RemoveDirectoryA(path.c_str()) : os::DeleteFileA(path.c_str()))
            Gone(path, listedBefore);
        else
            DeleteAtRestart(path);
    }
}

// Removes the folder (without its closing backslash) and what is in it,
// the held one let go before the folder itself goes.
void Remove(const std::string& folder, PrivateFolder* held, bool listedBefore) {
    Empty(folder, 0, listedBefore);
    if (held)
        held->Close();
    const setup_log::Expected handled{ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                                      ERROR_DIR_NOT_EMPTY};
    if (os::RemoveDirectoryA(folder.c_str()))
        Gone(folder, listedBefore);
    else
        DeleteAtRestart(folder);
}

// Whether a name is the prefix and the 16 digits the setup draws.
bool IsDrawnName(const std::string& name) {
    const std::string prefix = kFolderPrefix;
    if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// A real folder (no link), owned as the setup makes its folders: one a
// standard user cannot have made.
bool MadeByTheSetup(const std::string& folder) {
    const os::FileHandle held(os::CreateFileA(
        folder.c_str(), FILE_LIST_DIRECTORY | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!os::GetFileInformationByHandle(held.Get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return false;
    }
    bool ownerKnown = false;
    const security::Sid owner = security::OwnerOf(held.Get(), &ownerKnown);
    return ownerKnown && security::IsTrustedOwner(owner);
}

}  // namespace

std::string SystemSearchPath(const std::string& systemDirectory, const std::string& windowsFolder) {
    return systemDirectory + ";" + windowsFolder + ";" + systemDirectory + "\\Wbem;" +
           systemDirectory + "\\WindowsPowerShell\\v1.0";
}

std::vector<WCHAR> Block(const WCHAR* inherited, const std::wstring& temporaryFolder,
                         const std::wstring& searchPath) {
    std::vector<std::wstring> entries;
    for (const WCHAR* at = inherited; at && *at;) {
        const std::wstring entry(at);
        at += entry.size() + 1;
        const std::wstring name = FoldedName(entry);
        if (name != L"TEMP" && name != L"TMP" && name != L"PATH")
            entries.push_back(entry);
    }
    entries.push_back(L"Path=" + searchPath);
    entries.push_back(L"TEMP=" + temporaryFolder);
    entries.push_back(L"TMP=" + temporaryFolder);
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const std::wstring& a, const std::wstring& b) { return FoldedName(a) < FoldedName(b); });
    std::vector<WCHAR> block;
    for (const std::wstring& entry : entries) {
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(0);
    }
    block.push_back(0);
    return block;
}

bool StartAndWait(const std::string& program, const std::string& arguments,
                  const std::string& folder, int show,
                  const std::vector<PrivateFolder::Place>& places, HeldProgram* held) {
    PrivateFolder temporary;
    if (!temporary.Create(places, kFolderPrefix)) {
        setup_log::Line("not started: %s (no temporary folder of its own could be made)",
                        program.c_str());
        return false;
    }
    std::string temporaryPath = temporary.Path();
    temporaryPath.pop_back();
    LPWCH own = os::GetEnvironmentStringsW();
    if (!own) {
        setup_log::Line("not started: %s (the setup's environment could not be read)",
                        program.c_str());
        Remove(temporaryPath, &temporary, false);
        return false;
    }
    std::string systemDirectory = SystemDirectoryText();
    systemDirectory.pop_back();
    char windows[MAX_PATH + 1] = {0};
    const UINT length = os::GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string windowsFolder =
        length > 0 && length < MAX_PATH ? TextFromBuffer(windows, sizeof windows) : "";
    const std::string searchPath =
        windowsFolder.empty() ? systemDirectory : SystemSearchPath(systemDirectory, windowsFolder);
    const std::vector<WCHAR> block = Block(own, WideText(temporaryPath), WideText(searchPath));
    os::FreeEnvironmentStringsW(own);

    setup_log::Line("%s gets the temporary folder %s and the search path %s", program.c_str(),
                    temporaryPath.c_str(), searchPath.c_str());
    os::UniqueHandle process = program_start::Start(program, arguments, folder, show, &block);
    // Started (or refused): what was checked need not be held any longer,
    // and a program that removes itself must be able to.
    if (held)
        held->Release();
    const bool started = static_cast<bool>(process);
    if (started)
        os::WaitForSingleObject(process.Get(), INFINITE);
    process.Reset();
    Remove(temporaryPath, &temporary, false);
    return started;
}

void RemoveLeftFolders(const std::vector<PrivateFolder::Place>& places) {
    for (const PrivateFolder::Place& place : places) {
        const std::string parent = WithSlash(place.folder);
        std::vector<std::string> found;
        {
            const setup_log::Expected none{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
            WIN32_FIND_DATAA entry;
            os::FindHandle find(os::FindFirstFileA((parent + kFolderPrefix + "*").c_str(), &entry));
            if (!find)
                continue;
            do {
                const std::string name = TextFromBuffer(entry.cFileName, sizeof entry.cFileName);
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsDrawnName(name))
                    found.push_back(parent + name);
            } while (os::FindNextFileA(find.Get(), &entry));
        }
        for (const std::string& folder : found) {
            if (!MadeByTheSetup(folder)) {
                setup_log::Line("%s is no folder of this setup's; it stays", folder.c_str());
                continue;
            }
            setup_log::Line("removing the temporary folder a started program left: %s",
                            folder.c_str());
            Remove(folder, nullptr, true);
        }
    }
}

}  // namespace child_environment
