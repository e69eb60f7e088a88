#include "remove/uninstall.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/system_paths.h"
#include "core/catalogue.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/file_ops.h"
#include "core/processes.h"
#include "core/restart_list.h"
#include "install/places.h"
#include "install/staging.h"
#include "platform/os.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/item_list.h"
#include "product/manifest.h"
#include "product/names.h"
#include "product/providers.h"

using product::kProductKeyPath;
using product::kRunKeyPath;
using product::kUninstallKeyPath;

namespace {

const char* const kRunValues[] = {product::kRegistrationToolRunValue, product::kKeyToolRunValue};

// A manifest row's file is deleted without looking first; one that is not
// there is simply not found (and is not moved aside or counted).
void RemoveSystemFile(const std::string& path) {
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        if (!os::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL)) {
            DWORD error = os::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return;
        }
    }
    DeleteOrDefer(path);
}

void RemoveSet(PayloadSet set, const std::string& directory) {
    for (const PayloadEntry& row : Rows(set)) {
        if (row.keepOnRemoval)
            continue;
        RemoveSystemFile(directory + row.fileName);
    }
}

// Only a key or value that is still there afterwards counts as a failure.
void NoteUnlessGone(LONG result, const char* what, const std::string& target) {
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND)
        return;
    run_outcome::NoteFailure(what, target);
}

void DeleteProductKey(const std::string& path) {
    NoteUnlessGone(os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()), "delete registry key",
                   path);
}

bool Exists64BitKey(const std::string& path) {
    os::RegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, path.c_str(), os::View::k64, KEY_READ) == ERROR_SUCCESS;
}

// The 64-bit view's provider keys: only RegDeleteKeyExA reaches them from a
// 32-bit process, and Windows versions before it leave them behind.
void Delete64BitProviderKeys() {
    RedirectionOff redirectionOff;
    for (const CspProvider& provider : kCspProviders) {
        std::string path = std::string(kProviderKeyPrefix) + provider.name;
        const LONG result =
            os::RegDeleteKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
        if (result != ERROR_PROC_NOT_FOUND) {
            NoteUnlessGone(result, "delete 64-bit registry key", path);
        } else if (Exists64BitKey(path)) {
            run_outcome::NoteLastingFailure("delete 64-bit registry key (no RegDeleteKeyExA)",
                                            path);
        }
    }
}

}  // namespace

void UninstallProduct() {
    // A removal started from the program folder may have it as its working
    // folder, which would keep the folder until the next restart.
    char temp[MAX_PATH + 1];
    std::memset(temp, 0, sizeof temp);
    if (os::GetTempPathA(MAX_PATH, temp) > 0)
        os::SetCurrentDirectoryA(temp);

    StopProductPrograms();
    // What an installation stopped before its end left in a temporary
    // folder goes with the product.
    RemoveLeftWorkFolders();
    RemoveProductFolders();
    RemoveSystemFiles();
    RemoveRegistryEntries();
}

void RemoveProductFolders() {
    std::string publicProfile;
    if (ReadPublicProfile(&publicProfile) == ERROR_SUCCESS) {
        RemoveFolder(product::ProfileIniFolder(publicProfile));
    }

    const std::string programs = ShellFolderPath(CSIDL_COMMON_PROGRAMS);
    if (!programs.empty())
        RemoveFolder(programs + "\\" + Msg(Text::MenuFolder));

    char shortcut[MAX_PATH + 1];
    std::snprintf(shortcut, sizeof shortcut, "\\%s.lnk", Msg(Text::Title));
    DeleteSpecialFolderItem(shortcut, CSIDL_COMMON_DESKTOPDIRECTORY);
}

namespace {

// Written and read by the run thread only.
bool g_uninstallerKept = false;

}  // namespace

bool UninstallerKept() {
    return g_uninstallerKept;
}

void RemoveUninstaller() {
    g_uninstallerKept = true;
    // What could not be removed keeps the entry and its uninstaller: the
    // removal can be run again to finish it. What only waits for the restart
    // is no reason to keep them, nor what no run can mend on this Windows.
    if (run_outcome::FailureCount() > run_outcome::LastingFailureCount()) {
        setup_log::Line(
            "the uninstall entry and its uninstaller stay, so that the removal can "
            "be run again to finish what could not be removed");
        return;
    }
    {
        const setup_log::Expected gone{ERROR_FILE_NOT_FOUND};
        const LONG deleted = os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKeyPath);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
            // An entry that stays must name an uninstaller that is there.
            run_outcome::NoteFailure("delete registry key", kUninstallKeyPath);
            return;
        }
    }
    g_uninstallerKept = false;
    // The folder without its closing backslash, as RemoveFolder joins names
    // to it. A path without a drive means the program files folder was not
    // found.
    std::string installFolder = product::ProgramFolder(ShellFolderPath(CSIDL_PROGRAM_FILES));
    while (!installFolder.empty() && installFolder.back() == '\\')
        installFolder.pop_back();
    // The running uninstaller lies in this folder: RemoveFolder moves it
    // aside for deletion at the next restart like any file in use, after
    // every other file, so that a removal stopped in between leaves it to
    // be run again.
    if (installFolder.empty() || installFolder[0] == '\\')
        return;
    // Listed for deletion at the restart first: a removal stopped between
    // the uninstaller's move and the folder's removal leaves an empty folder
    // that the restart takes. Once the folder is gone the line goes too.
    const bool listed = os::MoveFileExA(PathForRestart(installFolder).c_str(), nullptr,
                                        MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    RemoveFolder(installFolder, product::kUninstaller);
    if (listed && !os::PathFileExistsA(installFolder.c_str()))
        restart_list::TakeOut(installFolder, restart_list::Match::AnythingAtPath);
}

void RemoveSystemFiles() {
    // One text for both directories: redirection decides which it reaches.
    const std::string directory = SystemDirectoryText();
    RemoveSet(PayloadSet::SystemLibs32, directory);
    if (Facts().is64BitWindows) {
        RedirectionOff redirectionOff;
        RemoveSet(PayloadSet::SystemLibs64, directory);
    }
    // Redirection is on again: on 64-bit Windows these are looked for in the
    // 32-bit system directory only.
    for (const char* name : product::kLegacyLibraries) {
        std::string path = directory + name;
        if (os::PathFileExistsA(path.c_str()))
            DeleteOrDefer(path);
    }
}

void RemoveRegistryEntries() {
    os::RegKey run;
    const LONG opened = run.Open(HKEY_LOCAL_MACHINE, kRunKeyPath, os::View::k32, KEY_ALL_ACCESS);
    if (opened == ERROR_SUCCESS) {
        for (const char* value : kRunValues) {
            NoteUnlessGone(os::RegDeleteValueA(run.Get(), value), "delete registry value",
                           std::string(kRunKeyPath) + "\\" + value);
        }
        run.Close();
    } else {
        NoteUnlessGone(opened, "open for deleting its values", kRunKeyPath);
    }

    DeleteProductKey(kProductKeyPath);
    // From a 32-bit process these reach the 32-bit view only.
    for (const CspProvider& provider : kCspProviders) {
        DeleteProductKey(std::string(kProviderKeyPrefix) + provider.name);
    }
    if (Facts().is64BitWindows)
        Delete64BitProviderKeys();
}
