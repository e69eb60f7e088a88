#include "install/program_folder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/system_paths.h"
#include "core/catalogue.h"
#include "core/program_start.h"
#include "core/run_outcome.h"
#include "core/setup_state.h"
#include "core/side_work.h"
#include "core/file_ops.h"
#include "install/installed_state.h"
#include "install/payload.h"
#include "core/registry_values.h"
#include "install/staging.h"
#include "platform/os.h"
#include "platform/scoped.h"
#include "platform/setup_log.h"

namespace {

const char kInstallFolderName[] = "DUDireza";
const char kProfileIniFolderName[] = "DUDiReza";
const char kProfileIniName[] = "DUDiReza.ini";
const char kShellFoldersKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kKeyTool[] = "TLKUsbKeyTools.exe";
const char kRegistrationTool[] = "VLReg_pvbc.exe";

}  // namespace

const char* KeyToolShortcutName() {
    switch (Facts().language) {
        case UiLanguage::SimplifiedChinese:
            return "\\Key\xB7\xFB\xB9\xDC\xC0\xED.lnk";
        case UiLanguage::TraditionalChinese:
            return "\\Key\xB2\xC5\xBA\xDE\xB2"
                   "z.lnk";
        default:
            return "\\Key Manager.lnk";
    }
}

const char* UninstallShortcutName() {
    switch (Facts().language) {
        case UiLanguage::SimplifiedChinese:
            return "\\\xD0\xB6\xD4\xD8.lnk";
        case UiLanguage::TraditionalChinese:
            return "\\\xA8\xF8\xB8\xFC.lnk";
        default:
            return "\\Uninstall.lnk";
    }
}

namespace {

// A product file that cannot be put in place keeps its old version (or is
// missing), and the run reports it.
bool PlaceProductFile(const std::string& source, const std::string& target) {
    if (ReplaceCopy(source, target))
        return true;
    run_outcome::NoteFailure("place", target);
    return false;
}

uint64_t FileSize(const std::string& path) {
    WIN32_FIND_DATAA found;
    if (!os::FindHandle(os::FindFirstFileA(path.c_str(), &found)))
        return 0;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    return (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
}

uint64_t SetSize(PayloadSet set, const std::string& folder) {
    uint64_t total = 0;
    for (const PayloadEntry& row : Rows(set))
        total += FileSize(folder + row.fileName);
    return total;
}

}  // namespace

DWORD PlacedKilobytes() {
    std::string system = SystemDirectoryText();
    std::string installFolder = InstallFolderPath();
    uint64_t total =
        SetSize(PayloadSet::SystemLibs32, system) + SetSize(PayloadSet::ComServers32, system) +
        SetSize(PayloadSet::ProgramTools, installFolder) + FileSize(installFolder + kUninstaller);
    if (Facts().is64BitWindows) {
        RedirectionOff redirectionOff;
        total +=
            SetSize(PayloadSet::SystemLibs64, system) + SetSize(PayloadSet::ComServers64, system);
    }
    return static_cast<DWORD>((total + 1023) / 1024);
}

namespace {

void StartTool(const std::string& path, const char* parameters) {
    // The tool runs on its own in the user's session, as that user; its
    // start is left to the side thread.
    std::string arguments = parameters ? parameters : "";
    std::string folder = ParentPath(path);
    side_work::Add(
        [path, arguments, folder] { program_start::StartAsLoggedOnUser(path, arguments, folder); });
}

}  // namespace

const char kProductKeyPath[] = "Software\\DUDireza";
const char kUninstaller[] = "Uninstall.exe";
const char kWrapperMarkValue[] = "InstalledByMsi";
const char kUninstallKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\DUDiReza_V4";
const char kRunKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string InstallFolderPath() {
    return ShellFolderPath(CSIDL_PROGRAM_FILES) + "\\" + kInstallFolderName + "\\";
}

LONG CommonProfileIniPaths(std::string* folder, std::string* file, std::string* name) {
    os::RegKey key;
    LONG result = key.Open(HKEY_LOCAL_MACHINE, kShellFoldersKey, os::RegistryView::Own, KEY_READ);
    if (result != ERROR_SUCCESS)
        return result;
    std::string desktop;
    result = ReadPathValue(key.Get(), "Common Desktop", &desktop);
    if (result != ERROR_SUCCESS)
        return result;
    // The public profile: the desktop's parent, with its backslash.
    size_t cut = desktop.rfind('\\');
    std::string profile = cut == std::string::npos ? "" : desktop.substr(0, cut + 1);
    if (folder)
        *folder = profile + kProfileIniFolderName;
    if (file)
        *file = profile + kProfileIniFolderName + "\\" + kProfileIniName;
    if (name)
        *name = kProfileIniName;
    return ERROR_SUCCESS;
}

bool SaveShortcut(const std::string& linkPath, const std::string& target,
                  const std::string& iconPath, int iconIndex) {
    std::string linkFolder = ParentPath(linkPath);
    CreateFolderPath(linkFolder);
    size_t cut = target.rfind('\\');
    std::string workingFolder = cut == std::string::npos ? target : target.substr(0, cut);

    // The shell link object is free-threaded: a multithreaded apartment
    // serves it and, unlike a single-threaded one, makes no hidden window.
    if (FAILED(os::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        run_outcome::NoteFailure("create the shortcut", linkPath);
        return false;
    }
    bool saved = false;
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(os::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkA, reinterpret_cast<void**>(&link))) &&
        link) {
        link->SetPath(target.c_str());
        link->SetWorkingDirectory(workingFolder.c_str());
        link->SetShowCmd(SW_SHOW);
        link->SetWorkingDirectory(workingFolder.c_str());
        link->SetIconLocation(iconPath.c_str(), iconIndex);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
            file) {
            WCHAR widePath[500 + 1] = {0};
            // A path that does not convert whole is not saved under a
            // truncated name.
            if (os::MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, widePath, 500) > 0) {
                saved = SUCCEEDED(file->Save(widePath, TRUE));
            }
            file->Release();
            os::SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA | SHCNF_FLUSH, linkFolder.c_str(),
                               nullptr);
        }
        link->Release();
    }
    os::CoUninitialize();
    if (!saved)
        run_outcome::NoteFailure("create the shortcut", linkPath);
    return saved;
}

bool InstallProgramFolder() {
    std::string installFolder = InstallFolderPath();
    CreateFolderPath(installFolder);
    bool placed = true;
    for (const PayloadEntry& row : Rows(PayloadSet::ProgramTools)) {
        placed &= PlaceProductFile(WorkFolder() + row.fileName, installFolder + row.fileName);
    }
    // The uninstaller is a copy of the running program, read through the
    // handle held since start-up.
    if (!ReplaceCopyOfOwnImage(installFolder + kUninstaller)) {
        run_outcome::NoteFailure("place", installFolder + kUninstaller);
        placed = false;
    }

    // Files, folder and log-on entry of other editions and versions.
    for (const char* other :
         {"CFCASetup.TLK_NP_VII.exe", "CFCASetup.TLK_VII.exe", "DisableTLKSCSI.exe"}) {
        std::string path = installFolder + other;
        if (os::PathFileExistsA(path.c_str()))
            DeleteOrDefer(path);
    }
    std::string olderFolder = ShellFolderPath(CSIDL_PROGRAM_FILES) + "\\DUDireza4.0";
    if (os::PathFileExistsA(olderFolder.c_str()))
        RemoveFolder(olderFolder);
    os::RegKey run;
    if (run.Open(HKEY_LOCAL_MACHINE, kRunKeyPath, os::RegistryView::Own, KEY_ALL_ACCESS) ==
        ERROR_SUCCESS) {
        const setup_log::Expected absent{ERROR_FILE_NOT_FOUND};
        os::RegDeleteValueA(run.Get(), "TLKUsbKeyTools4_0.exe");
    }

    // The bank's INI file, in a folder that holds nothing else.
    std::string iniFolder;
    std::string iniFile;
    if (CommonProfileIniPaths(&iniFolder, &iniFile, nullptr) == ERROR_SUCCESS) {
        RemoveFolder(iniFolder);
        // A folder whose removal waits for the restart is there still.
        const setup_log::Expected kept{ERROR_ALREADY_EXISTS};
        os::CreateDirectoryA(iniFolder.c_str(), nullptr);
        PlaceProductFile(WorkFolder() + kProfileIniName, iniFile);
    }

    // Start-menu folders and desktop shortcuts of the other titles.
    std::string programs = ShellFolderPath(CSIDL_COMMON_PROGRAMS);
    std::string plainTitle = Msg(Text::TitlePlainShortcut);
    RemoveFolder(programs + "\\" + plainTitle);
    DeleteSpecialFolderItem("\\" + plainTitle + ".lnk", CSIDL_COMMON_DESKTOPDIRECTORY);
    RemoveFolder(programs + "\\" + Msg(Text::MenuFolderHtpn));
    DeleteSpecialFolderItem("\\" + std::string(Msg(Text::TitleHtpn)) + ".lnk",
                            CSIDL_COMMON_DESKTOPDIRECTORY);

    // No later step reads the shortcuts: they are made on a side thread while
    // the run goes on, one after the other (one that cannot be made is
    // noted; the others are still made).
    const std::vector<installed::ShortcutItem> links = installed::Shortcuts();
    side_work::Add([links] {
        for (const installed::ShortcutItem& link : links)
            SaveShortcut(link.link, link.target, link.icon, link.iconIndex);
    });
    return placed;
}

void WriteProductKey() {
    installed::WriteValues(installed::Values(installed::ValueGroup::ProductKey));
    ProductKey key(kProductKeyPath, os::RegistryView::Own);
    key.DeleteValue("TLK_HTRN");
}

void WriteLastRunRecord(int exitCode, const std::string& reason, const std::string& logPath) {
    // A removal leaves its record only in a product key still there: a
    // complete removal deleted it.
    const setup_log::Expected gone{ERROR_FILE_NOT_FOUND};
    os::RegKey record;
    const LONG opened = Facts().uninstallMode ? record.Open(HKEY_LOCAL_MACHINE, kProductKeyPath,
                                                            os::RegistryView::Own, KEY_SET_VALUE)
                                              : record.Create(HKEY_LOCAL_MACHINE, kProductKeyPath,
                                                              os::RegistryView::Own, KEY_SET_VALUE);
    if (opened != ERROR_SUCCESS)
        return;
    SYSTEMTIME now{};
    os::GetLocalTime(&now);
    char time[32];
    std::snprintf(time, sizeof time, "%04u-%02u-%02uT%02u:%02u:%02u",
                  static_cast<unsigned>(now.wYear) % 10000, static_cast<unsigned>(now.wMonth) % 100,
                  static_cast<unsigned>(now.wDay) % 100, static_cast<unsigned>(now.wHour) % 100,
                  static_cast<unsigned>(now.wMinute) % 100,
                  static_cast<unsigned>(now.wSecond) % 100);
    const DWORD code = static_cast<DWORD>(exitCode);
    // The exit code is settled: a value that cannot be written is only
    // logged (by the failed call), it changes nothing more. The code of the
    // last record goes first and this run's is written last: a record that
    // is cut short (a write refused, the process ended) claims no outcome,
    // rather than the one of the run before. Where the old code cannot go,
    // the old record stays whole.
    const HKEY key = record.Get();
    {
        const setup_log::Expected none{ERROR_FILE_NOT_FOUND};
        const LONG cleared = os::RegDeleteValueA(key, "LastRunExitCode");
        if (cleared != ERROR_SUCCESS && cleared != ERROR_FILE_NOT_FOUND)
            return;
    }
    os::RegSetValueExA(key, "LastRunTime", 0, REG_SZ, reinterpret_cast<const BYTE*>(time),
                       static_cast<DWORD>(std::strlen(time) + 1));
    os::RegSetValueExA(key, "LastRunLog", 0, REG_SZ, reinterpret_cast<const BYTE*>(logPath.c_str()),
                       static_cast<DWORD>(logPath.size() + 1));
    os::RegSetValueExA(key, "LastRunReason", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(reason.c_str()),
                       static_cast<DWORD>(reason.size() + 1));
    os::RegSetValueExA(key, "LastRunExitCode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&code),
                       sizeof code);
}

void WriteUninstallEntry() {
    installed::WriteValues(installed::Values(installed::ValueGroup::UninstallEntry));
}

void StartTools() {
    std::string installFolder = InstallFolderPath();
    StartTool(installFolder + kRegistrationTool, "Autorun");
    StartTool(installFolder + kKeyTool, nullptr);
    // The machine's log-on list is there on every Windows: it is not made.
    installed::WriteValues(installed::Values(installed::ValueGroup::RunValues), true);
}
