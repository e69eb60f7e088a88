#include "remove/uninstall.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/system_paths.h"
#include "core/catalogue.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/file_ops.h"
#include "core/processes.h"
#include "core/program_start.h"
#include "core/restart_list.h"
#include "install/payload.h"
#include "install/program_folder.h"
#include "install/providers.h"
#include "install/staging.h"
#include "platform/os.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace {

const char* const kRunValues[] = {"VLReg_pvbc(user)", "TLKUsbKeyTools.exe"};
// Key-resource libraries of earlier versions that no manifest row names.
const char* const kLegacyLibraries[] = {"EkeyResv3_pvbc.dll", "EkeyResv3E_pvbc.dll",
                                        "EkeyResv3T_pvbc.dll"};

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
    return key.Open(HKEY_LOCAL_MACHINE, path.c_str(), os::RegistryView::Wide64, KEY_READ) ==
           ERROR_SUCCESS;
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

// The MSI package that wraps the setup for Group Policy and Intune marks the
// uninstall entry with its product code when it installed the product, and
// takes the mark away before it runs this uninstaller itself. A mark found
// here therefore means that the product is removed some other way (its own
// uninstaller, the Start-menu shortcut), and the package's registration
// must go with it, or Group Policy and Intune would take the product for
// installed. Empty text when there is no mark, or none that is a product
// code (the text goes onto msiexec's command line).
std::string WrapperPackage() {
    os::RegKey entry;
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
        if (entry.Open(HKEY_LOCAL_MACHINE, kUninstallKeyPath, os::RegistryView::Own,
                       KEY_QUERY_VALUE) != ERROR_SUCCESS) {
            return std::string();
        }
    }
    char text[64] = {0};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
        if (os::RegQueryValueExA(entry.Get(), kWrapperMarkValue, nullptr, &type,
                                 reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return std::string();
        }
    }
    const std::string code = TextFromBuffer(text, sizeof text);
    // A product code's shape: X a hexadecimal digit.
    static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    bool isCode = code.size() == sizeof kShape - 1;
    for (size_t i = 0; isCode && i < code.size(); ++i)
        isCode = kShape[i] == 'X' ? std::isxdigit(static_cast<unsigned char>(code[i])) != 0
                                  : code[i] == kShape[i];
    if (!isCode) {
        setup_log::Line("the uninstall entry's %s is no product code; it is passed over",
                        kWrapperMarkValue);
        return std::string();
    }
    return code;
}

// Has Windows Installer remove the package's registration, once the entry is
// gone: the package's own removal then finds no product and starts nothing.
// Waited for a while; a removal that takes longer finishes by itself.
void RemoveWrapperPackage(const std::string& code) {
    const std::string msiexec = SystemDirectoryText() + "msiexec.exe";
    setup_log::Line("the product was installed by the MSI package %s: its registration goes",
                    code.c_str());
    const os::UniqueHandle process =
        program_start::Start(msiexec, "/x " + code + " /qn /norestart", SystemDirectoryText(),
                             program_start::kProgramDecides);
    if (!process) {
        setup_log::Line("could not start %s; the package %s stays registered", msiexec.c_str(),
                        code.c_str());
        return;
    }
    if (os::WaitForSingleObject(process.Get(), 120000) != WAIT_OBJECT_0)
        setup_log::Line("msiexec still runs after 2 minutes; it finishes by itself");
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
    std::string profileIniFolder;
    if (CommonProfileIniPaths(&profileIniFolder, nullptr, nullptr) == ERROR_SUCCESS) {
        RemoveFolder(profileIniFolder);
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
    const std::string package = WrapperPackage();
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
    if (!package.empty())
        RemoveWrapperPackage(package);
    // The folder without its closing backslash, as RemoveFolder joins names
    // to it. A path without a drive means the program files folder was not
    // found.
    std::string installFolder = InstallFolderPath();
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
    RemoveFolder(installFolder, kUninstaller);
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
    for (const char* name : kLegacyLibraries) {
        std::string path = directory + name;
        if (os::PathFileExistsA(path.c_str()))
            DeleteOrDefer(path);
    }
}

void RemoveRegistryEntries() {
    os::RegKey run;
    const LONG opened =
        run.Open(HKEY_LOCAL_MACHINE, kRunKeyPath, os::RegistryView::Own, KEY_ALL_ACCESS);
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
