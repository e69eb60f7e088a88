// The custom actions of the MSI package that wraps the setup for Group
// Policy, Intune and ConfigMgr (DUDiRezaSetup.msi). Windows Installer runs
// them deferred and without impersonation: as SYSTEM on Windows, with the
// rights of the setup itself. The setup travels inside this library (the
// ".setup" section the release step adds after linking), so that a repair
// or a removal never needs the package's source: Windows keeps the Binary
// table, and this library with it, in its cached package.
//
// Each action writes the setup into a new private folder, made by this run
// with the protected access list (the rules of the setup's own work
// folder), starts it by its full path with no inherited handles and the
// system directory as its current folder, waits for it, writes its exit
// code and meaning into the MSI log, and deletes it. A removal runs the
// installed uninstaller instead, found by the product's own uninstall entry
// and started only where the product places it. The setup's exit code maps
// to the action's result:
//   0           success
//   3010, 1641  success, with a restart asked for at the end of the package
//   1602        the user ended it (the package ends 1602)
//   1618        another run of the setup is at work: waited for and tried
//               again, a bounded number of times
//   other       failure (the package ends 1603 and rolls back what it did)
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_ops.h"
#include "core/private_folder.h"
#include "core/program_start.h"
#include "core/system_paths.h"
#include "install/installed_state.h"
#include "install/program_folder.h"
#include "platform/os.h"
#include "platform/rules/paths.h"
#include "platform/scoped.h"

namespace {

// Named by the release step (release/make_msi.py), which puts the setup's
// image there.
const char kSetupSection[IMAGE_SIZEOF_SHORT_NAME] = ".setup";
// The private folder's name: this prefix and 16 random hexadecimal digits.
const char kFolderPrefix[] = "DUDiRezaMsi_";
// The staged setup's name; it must not name the uninstaller, or the setup
// would remove instead of install.
const char kStagedName[] = "DUDiRezaSetup.exe";
// The global atom that tells the restart check, after the package's script
// has run, that a deferred action asked for a restart (deferred actions
// cannot ask Windows Installer themselves).
const char kRestartAtomPrefix[] = "DUDiRezaSetupRestart";

const DWORD kBusy = 1618;
const DWORD kNotInstalled = 1605;
// Used when CustomActionData gives no usable numbers.
const int kDefaultBusyAttempts = 10;
const DWORD kDefaultBusyWaitSeconds = 30;

enum class Mode { Install, Repair, Remove };

// How often, and how far apart, a setup that answers 1618 is started.
struct BusyRetry {
    int attempts;
    DWORD waitSeconds;
};

bool IsLeadByte(unsigned char byte) {
    return os::IsDBCSLeadByte(byte) != FALSE;
}

// One line of the MSI log (its informational messages), written as text:
// the line is the record's first field, so brackets in a path are not read
// as the installer's formatting.
void Log(MSIHANDLE install, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

void Log(MSIHANDLE install, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const MSIHANDLE record = MsiCreateRecord(1);
    if (!record)
        return;
    MsiRecordSetStringA(record, 0, "DUDiReza setup: [1]");
    MsiRecordSetStringA(record, 1, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

std::string Property(MSIHANDLE install, const char* name) {
    DWORD size = 0;
    char empty[1] = "";
    if (MsiGetPropertyA(install, name, empty, &size) != ERROR_MORE_DATA)
        return std::string();
    std::vector<char> value(size + 1, 0);
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyA(install, name, value.data(), &size) != ERROR_SUCCESS)
        return std::string();
    return std::string(value.data(), size);
}

// CustomActionData: "attempts;seconds" (the package's SETUPBUSYATTEMPTS and
// SETUPBUSYWAIT); what is missing or out of range takes the default.
BusyRetry ReadBusyRetry(MSIHANDLE install) {
    BusyRetry retry{kDefaultBusyAttempts, kDefaultBusyWaitSeconds};
    const std::string data = Property(install, "CustomActionData");
    const size_t split = data.find(';');
    if (split == std::string::npos)
        return retry;
    char* end = nullptr;
    const std::string attempts = data.substr(0, split);
    const unsigned long count = std::strtoul(attempts.c_str(), &end, 10);
    if (!attempts.empty() && *end == '\0' && count >= 1 && count <= 100)
        retry.attempts = static_cast<int>(count);
    const std::string wait = data.substr(split + 1);
    const unsigned long seconds = std::strtoul(wait.c_str(), &end, 10);
    if (!wait.empty() && *end == '\0' && seconds <= 3600)
        retry.waitSeconds = static_cast<DWORD>(seconds);
    return retry;
}

const char* Meaning(DWORD code) {
    switch (code) {
        case 0:
            return "the run completed";
        case 3010:
            return "the run completed; a restart finishes it";
        case 1641:
            return "the run completed and started a restart";
        case 1602:
            return "the user ended the run";
        case 1603:
            return "something could not be placed or removed (the setup log names it)";
        case kNotInstalled:
            return "the product is not installed";
        case 1610:
            return "the installation still differs from what the setup places";
        case kBusy:
            return "another run of the setup is at work";
        case 1638:
            return "a higher version or another edition of the product is installed";
        case 1639:
            return "the setup refused its command line";
        case 740:
            return "the setup has no administrator rights";
        default:
            return "not a code of the setup";
    }
}

// The setup's image in this library's own ".setup" section, mapped with
// the library.
bool SetupImage(const BYTE** data, DWORD* size) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&SetupImage), &self)) {
        return false;
    }
    const BYTE* base = reinterpret_cast<const BYTE*>(self);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::memcmp(section->Name, kSetupSection, IMAGE_SIZEOF_SHORT_NAME) != 0)
            continue;
        *data = base + section->VirtualAddress;
        *size = section->Misc.VirtualSize;
        return *size > 2 && (*data)[0] == 'M' && (*data)[1] == 'Z';
    }
    return false;
}

// Writes the setup to a file made new in `folder` (never through a file that
// was there), then holds it with nothing but reading shared, so that nobody
// changes, renames or removes it while it is held; its size is checked
// through that handle. The partial file of a failed write is deleted.
os::FileHandle WriteSetup(MSIHANDLE install, const std::string& path) {
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!SetupImage(&data, &size)) {
        Log(install, "this package's action library carries no setup; nothing was started");
        return os::FileHandle();
    }
    os::FileHandle file(os::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        Log(install, "could not make %s (error %lu)", path.c_str(),
            static_cast<unsigned long>(os::GetLastError()));
        return os::FileHandle();
    }
    DWORD written = 0;
    const bool whole = os::WriteFile(file.Get(), data, size, &written, nullptr) && written == size;
    file.Reset();
    if (!whole) {
        Log(install, "could not write %s whole (%lu of %lu bytes)", path.c_str(),
            static_cast<unsigned long>(written), static_cast<unsigned long>(size));
        os::DeleteFileA(path.c_str());
        return os::FileHandle();
    }
    os::FileHandle held(os::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!held || !os::GetFileInformationByHandle(held.Get(), &info) || info.nFileSizeHigh != 0 ||
        info.nFileSizeLow != size ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        Log(install, "%s is not the file just written; nothing was started", path.c_str());
        return os::FileHandle();
    }
    return held;
}

// Starts the program in the system directory and waits for it; a program
// that answers 1618 is started again after a wait, as `retry` allows.
// False when it could not be started.
bool RunToItsEnd(MSIHANDLE install, const std::string& program, const std::string& arguments,
                 const BusyRetry& retry, DWORD* code) {
    const std::string folder = SystemDirectoryText();
    for (int attempt = 1;; ++attempt) {
        Log(install, "starting \"%s\" %s in %s (attempt %d of %d)", program.c_str(),
            arguments.c_str(), folder.c_str(), attempt, retry.attempts);
        const os::UniqueHandle process =
            program_start::Start(program, arguments, folder, program_start::kProgramDecides);
        if (!process) {
            Log(install, "could not start %s (error %lu)", program.c_str(),
                static_cast<unsigned long>(os::GetLastError()));
            return false;
        }
        WaitForSingleObject(process.Get(), INFINITE);
        if (!GetExitCodeProcess(process.Get(), code)) {
            Log(install, "the exit code of %s could not be read", program.c_str());
            return false;
        }
        Log(install, "exit code %lu: %s", static_cast<unsigned long>(*code), Meaning(*code));
        if (*code != kBusy || attempt >= retry.attempts)
            return true;
        Log(install, "trying again in %lu s", static_cast<unsigned long>(retry.waitSeconds));
        Sleep(retry.waitSeconds * 1000);
    }
}

// What an installation run recorded in the product key: its log and its
// reason, for the administrator who reads the MSI log.
void LogLastRun(MSIHANDLE install) {
    os::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kProductKeyPath, os::RegistryView::Own, KEY_QUERY_VALUE) !=
        ERROR_SUCCESS) {
        return;
    }
    for (const char* name : {"LastRunLog", "LastRunReason"}) {
        char text[MAX_PATH * 2] = {0};
        DWORD size = sizeof text - 1;
        DWORD type = 0;
        if (os::RegQueryValueExA(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text),
                                 &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            Log(install, "the setup's record: %s = %s", name,
                TextFromBuffer(text, sizeof text).c_str());
        }
    }
}

enum class Uninstaller { Found, NotInstalled, NotTheProducts };

// The installed uninstaller, as the product's uninstall entry (in the view
// the product writes) names it. Started only where the product places it:
// the entry must name the uninstaller in the program folder, exactly as an
// installation writes it, and that must be a plain file, not a link.
Uninstaller FindUninstaller(MSIHANDLE install, std::string* path) {
    os::RegKey entry;
    const LONG opened =
        entry.Open(HKEY_LOCAL_MACHINE, kUninstallKeyPath, os::RegistryView::Own, KEY_QUERY_VALUE);
    if (opened == ERROR_FILE_NOT_FOUND)
        return Uninstaller::NotInstalled;
    char text[MAX_PATH + 8] = {0};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    const LONG read = opened == ERROR_SUCCESS
                          ? os::RegQueryValueExA(entry.Get(), "UnInstallString", nullptr, &type,
                                                 reinterpret_cast<BYTE*>(text), &size)
                          : opened;
    if (read == ERROR_FILE_NOT_FOUND)
        return Uninstaller::NotInstalled;
    const std::string named = TextFromBuffer(text, sizeof text);
    std::string expected;
    for (const installed::ValueItem& value :
         installed::Values(installed::ValueGroup::UninstallEntry)) {
        if (value.name == "UnInstallString")
            expected = value.data;
    }
    *path = InstallFolderPath() + kUninstaller;
    if (read != ERROR_SUCCESS || type != REG_SZ || expected.empty() ||
        !rules::SameName(named, expected, IsLeadByte)) {
        Log(install, "the uninstall entry names %s, not the product's uninstaller %s",
            read == ERROR_SUCCESS ? named.c_str() : "nothing readable", expected.c_str());
        return Uninstaller::NotTheProducts;
    }
    const DWORD attributes = os::GetFileAttributesA(path->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        Log(install, "the product's uninstaller %s is not there as a plain file", path->c_str());
        return Uninstaller::NotTheProducts;
    }
    return Uninstaller::Found;
}

// The action's answer to Windows Installer for the setup's exit code.
UINT Result(MSIHANDLE install, DWORD code) {
    switch (code) {
        case ERROR_SUCCESS:
            return ERROR_SUCCESS;
        case ERROR_SUCCESS_REBOOT_REQUIRED:
        case ERROR_SUCCESS_REBOOT_INITIATED: {
            const std::string atom = kRestartAtomPrefix + Property(install, "ProductCode");
            if (!GlobalAddAtomA(atom.c_str()))
                Log(install, "the restart could not be noted for the package's end");
            Log(install, "success; the package asks for a restart at its end");
            return ERROR_SUCCESS;
        }
        case ERROR_INSTALL_USEREXIT:
            Log(install, "the user ended the setup: the package ends 1602");
            return ERROR_INSTALL_USEREXIT;
        default:
            Log(install, "the setup failed: the package ends 1603");
            return ERROR_INSTALL_FAILURE;
    }
}

UINT RunStagedSetup(MSIHANDLE install, Mode mode, const BusyRetry& retry) {
    // Folders of this kind that an earlier action left (it was stopped: a
    // power cut, msiexec ended) go first.
    const std::vector<PrivateFolder::Place> places = PrivateFolderPlaces();
    RemoveLeftFolders(places, kFolderPrefix);
    PrivateFolder folder;
    if (!folder.Create(places, kFolderPrefix)) {
        Log(install, "no private folder could be made for the setup; nothing was started");
        return ERROR_INSTALL_FAILURE;
    }
    const std::string staged = folder.Path() + kStagedName;
    os::FileHandle held = WriteSetup(install, staged);
    DWORD code = 0;
    bool ran = false;
    if (held) {
        Log(install, "the setup is written to %s", staged.c_str());
        ran = RunToItsEnd(install, staged, mode == Mode::Install ? "/FullSilent" : "/Repair", retry,
                          &code);
        // A repair of a product that is no longer there installs it again.
        if (ran && mode == Mode::Repair && code == kNotInstalled) {
            Log(install, "the product is not installed: the repair installs it");
            ran = RunToItsEnd(install, staged, "/FullSilent", retry, &code);
        }
    }
    held.Reset();
    folder.Close();
    std::string path = folder.Path();
    if (!path.empty())
        path.pop_back();
    RemoveFolder(path);
    if (!ran)
        return ERROR_INSTALL_FAILURE;
    LogLastRun(install);
    return Result(install, code);
}

UINT RunInstalledUninstaller(MSIHANDLE install, const BusyRetry& retry) {
    std::string uninstaller;
    switch (FindUninstaller(install, &uninstaller)) {
        case Uninstaller::NotInstalled:
            Log(install, "the product is not installed (no uninstall entry): nothing to remove");
            return ERROR_SUCCESS;
        case Uninstaller::NotTheProducts:
            Log(install, "nothing was started: the package ends 1603");
            return ERROR_INSTALL_FAILURE;
        case Uninstaller::Found:
            break;
    }
    DWORD code = 0;
    if (!RunToItsEnd(install, uninstaller, "/FullSilent", retry, &code))
        return ERROR_INSTALL_FAILURE;
    LogLastRun(install);
    return Result(install, code);
}

// Takes away the note a run of this package left when it asked for a
// restart and failed before its restart check (the note outlives the
// session until Windows restarts), so that it is not taken for this run's.
void ForgetEarlierRestart(MSIHANDLE install) {
    const std::string atom = kRestartAtomPrefix + Property(install, "ProductCode");
    for (ATOM found = GlobalFindAtomA(atom.c_str()); found; found = GlobalFindAtomA(atom.c_str())) {
        if (GlobalDeleteAtom(found) != 0)
            break;
    }
}

UINT Act(MSIHANDLE install, Mode mode) {
    ForgetEarlierRestart(install);
    const BusyRetry retry = ReadBusyRetry(install);
    if (mode == Mode::Remove)
        return RunInstalledUninstaller(install, retry);
    return RunStagedSetup(install, mode, retry);
}

}  // namespace

// The deferred actions: the installation, the repair (REINSTALL) and the
// removal.
extern "C" __declspec(dllexport) UINT __stdcall InstallSetup(MSIHANDLE install) {
    return Act(install, Mode::Install);
}

extern "C" __declspec(dllexport) UINT __stdcall RepairSetup(MSIHANDLE install) {
    return Act(install, Mode::Repair);
}

extern "C" __declspec(dllexport) UINT __stdcall RemoveSetup(MSIHANDLE install) {
    return Act(install, Mode::Remove);
}

// The immediate action after InstallFinalize: a restart that a deferred
// action asked for becomes the package's own (msiexec then ends 3010, or
// restarts where it may).
extern "C" __declspec(dllexport) UINT __stdcall ScheduleRestart(MSIHANDLE install) {
    const std::string atom = kRestartAtomPrefix + Property(install, "ProductCode");
    const ATOM found = GlobalFindAtomA(atom.c_str());
    if (found) {
        GlobalDeleteAtom(found);
        MsiSetMode(install, MSIRUNMODE_REBOOTATEND, TRUE);
        Log(install, "the setup asked for a restart: the package asks for one at its end");
    }
    return ERROR_SUCCESS;
}
