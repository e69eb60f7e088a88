#include "remove/older_editions.h"

#include <cstring>
#include <string>

#include "core/system_paths.h"
#include "core/run_outcome.h"
#include "core/file_ops.h"
#include "platform/os.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"
#include "product/names.h"
#include "remove/companion_kits.h"
#include "core/processes.h"

using product::kProductKeyPath;
using product::kRunKeyPath;

namespace {

// The manager edition must be removed by hand; it is never touched.
const char kManagerRunValue[] = "VLReg_pvbc(man)";
const char* const kManagerKeys[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{5B1E7D20-8C4A-4F9E-B613-0D2A9C7E4F18}",
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\DUDiReza(Man)",
};

const FormerEdition kFormerEditions[] = {
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
     "{A3C94E07-6D15-4B82-9E3F-71C8D0B2E65A}",
     Text::OldV1WindowTitle,
     32867,
     {"PkcsTools_User.exe", nullptr},
     {"PkcsTools_User.exe", nullptr},
     "\\VEDadivo",
     Text::OldV1MenuFolder,
     Text::OldV1MenuSubfolder,
     Text::OldV1DesktopShortcut},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\VelmoraforPVBC",
     Text::OldV2WindowTitle,
     32772,
     {"VLReg_pvbc.exe", "PVPkcsTools2_0.exe"},
     {"PVPkcsTools2_0.exe", "VLReg_pvbc(user)"},
     "\\VEDadivo2.0",
     Text::OldV2MenuFolder,
     Text::OldV2MenuSubfolder,
     Text::OldV2DesktopShortcut},
    {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\VelmoraforPVBC_V3",
     Text::OldV3WindowTitle,
     32772,
     {"VLReg_pvbc.exe", "PVPkcsTools3_0.exe"},
     {"PVPkcsTools3_0.exe", "VLReg_pvbc(user)"},
     "\\VEDadivo3.0",
     Text::OldV3MenuFolder,
     Text::OldV3MenuSubfolder,
     Text::OldV3DesktopShortcut},
};

// Whether the key is there: a probe, so its absence is no failure.
bool KeyOpens(const char* path) {
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::RegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, path, os::View::k32, KEY_ALL_ACCESS) == ERROR_SUCCESS;
}

// The old Start-menu folder: its files are gone by now (the subfolder was
// removed first); what still holds it is left for the next restart.
bool RemoveOldMenuFolder(const std::string& folder) {
    // A folder that is not there (gone with an earlier run) is not listed
    // for the restart: the list would delete whatever takes its name.
    if (!os::PathFileExistsA(folder.c_str()))
        return true;
    os::SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    os::Sleep(100);
    if (os::RemoveDirectoryA(folder.c_str()))
        return true;
    if (os::MoveFileExA(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        run_outcome::NoteRestartPending(folder);
        return true;
    }
    run_outcome::NoteFailure("remove", folder);
    return false;
}

}  // namespace

bool ManagerEditionInstalled() {
    {
        os::RegKey run;
        if (run.Open(HKEY_LOCAL_MACHINE, kRunKeyPath, os::View::k32, KEY_ALL_ACCESS) ==
            ERROR_SUCCESS) {
            BYTE value[MAX_PATH];
            DWORD size = sizeof value;
            const setup_log::Expected unset{ERROR_FILE_NOT_FOUND};
            if (os::RegQueryValueExA(run.Get(), kManagerRunValue, nullptr, nullptr, value, &size) ==
                ERROR_SUCCESS)
                return true;
        }
    }
    for (const char* key : kManagerKeys) {
        if (KeyOpens(key))
            return true;
    }
    return false;
}

bool IsHigherVersionInstalled() {
    // No product key, or no version in it: nothing installed to compare.
    const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
    os::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath, os::View::k32, KEY_READ) != ERROR_SUCCESS) {
        return false;
    }
    // Four bytes that start at zero; whatever type the value has, only what
    // fits them is read.
    LONG version = 0;
    DWORD size = sizeof version;
    LONG read = os::RegQueryValueExA(key.Get(), product::kVersionValue, nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&version), &size);
    return read == ERROR_SUCCESS && version > static_cast<LONG>(product::kProductVersion);
}

bool RemoveFormerEdition(const FormerEdition& edition) {
    // Held open while the edition goes, closed after its key was deleted;
    // without the key the edition is not installed.
    os::RegKey uninstallKey;
    {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND};
        if (uninstallKey.Open(HKEY_LOCAL_MACHINE, edition.uninstallKey, os::View::k32,
                              KEY_ALL_ACCESS) != ERROR_SUCCESS) {
            return true;
        }
    }
    setup_log::Line("removing former edition %s", edition.uninstallKey);
    const std::string title = Msg(edition.windowTitle);
    const std::string menuFolder = Msg(edition.menuFolder);
    const std::string menuSubfolder = Msg(edition.menuSubfolder);
    const std::string shortcut = Msg(edition.desktopShortcut);

    CloseToolWindow(title.c_str(), edition.closeCommand);
    // A tool that ignored its close command ends here; a second sweep catches
    // what the first one's snapshot missed.
    for (int sweep = 0; sweep < 2; ++sweep) {
        KillProcessesByName(edition.toolProcesses[0], edition.toolProcesses[1]);
    }

    // The uninstall key marks the edition as installed: it goes last, and
    // only once everything else went (or waits for the restart), so that a
    // run that could not finish the removal leaves it for the next run.
    bool whole = true;
    {
        os::RegKey run;
        if (run.Open(HKEY_LOCAL_MACHINE, kRunKeyPath, os::View::k32, KEY_ALL_ACCESS) ==
            ERROR_SUCCESS) {
            for (const char* value : edition.runValues) {
                if (!value)
                    continue;
                const setup_log::Expected gone{ERROR_FILE_NOT_FOUND};
                const LONG deleted = os::RegDeleteValueA(run.Get(), value);
                if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
                    run_outcome::NoteFailure("delete the log-on entry", value);
                    whole = false;
                }
            }
        }
    }

    const std::string programFiles = ShellFolderPath(CSIDL_PROGRAM_FILES);
    if (!programFiles.empty())
        whole &= RemoveFolder(programFiles + edition.programFolder);

    const std::string programs = ShellFolderPath(CSIDL_COMMON_PROGRAMS);
    if (!programs.empty()) {
        whole &= RemoveFolder(programs + menuSubfolder);
        whole &= RemoveOldMenuFolder(programs + menuFolder);
    }

    whole &= DeleteSpecialFolderItem(shortcut, CSIDL_COMMON_DESKTOPDIRECTORY);
    if (whole) {
        const setup_log::Expected gone{ERROR_FILE_NOT_FOUND};
        const LONG deleted = os::RegDeleteKeyA(HKEY_LOCAL_MACHINE, edition.uninstallKey);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
            run_outcome::NoteFailure("delete the uninstall key", edition.uninstallKey);
    } else {
        setup_log::Line("the former edition stays listed for the next run: %s",
                        edition.uninstallKey);
    }
    RunCompanionUninstallers(true);
    uninstallKey.Close();
    return true;
}

bool CheckOlderEditions(bool uninstallMode) {
    const char* managerMessage =
        Msg(uninstallMode ? Text::MsgManagerEditionUninstall : Text::MsgManagerEditionInstall);
    if (ManagerEditionInstalled()) {
        setup_log::Line("the manager edition is installed");
        os::ShowMessage(nullptr, managerMessage, Msg(Text::Title), MB_OK | MB_ICONINFORMATION);
        return uninstallMode;
    }
    if (!uninstallMode && IsHigherVersionInstalled()) {
        setup_log::Line("a higher version is installed");
        os::ShowMessage(nullptr, Msg(Text::MsgHigherVersionInstalled), Msg(Text::Title),
                        MB_OK | MB_ICONINFORMATION);
        return false;
    }
    for (const FormerEdition& edition : kFormerEditions)
        RemoveFormerEdition(edition);
    return true;
}
