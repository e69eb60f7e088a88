// Stand-in for every program the setup carries: the product's tools and the setups of
// the companion certificate-authority kits. One image plays every part; the part
// follows from the file name it was started under, just as the setup tells the real
// programs apart only by their names. Every start leaves one line in a journal so that
// tests can see which programs ran and with which command line.
//
// Nothing here ever shows a window the user could answer: every switch a setup or
// uninstaller is given is accepted and ignored, and the work is always done silently.

#include <windows.h>
#include <shlobj.h>

#include "minicrt.h"

#ifndef CSIDL_PROGRAM_FILESX86
#define CSIDL_PROGRAM_FILESX86 0x002a
#endif

#define PATH_CAP (MAX_PATH + 64)

// The key management tool closes when its window receives this command.
#define TOOL_CLOSE_COMMAND 32772

// A copy of this program started with this switch (followed by paths) is the helper
// that deletes an uninstaller's files once the uninstaller has ended.
static const char kCleanupSwitch[] = "/StandInCleanup";

// CFCA certificate application kit: "CFCA" and its Chinese name in code page 936.
static const char kCfcaEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\"
    "CFCA\xD6\xA4\xCA\xE9\xD3\xA6\xD3\xC3\xB9\xA4\xBE\xDF\xB0\xFC";
static const char kCfcaDisplayName[] =
    "CFCA\xD6\xA4\xCA\xE9\xD3\xA6\xD3\xC3\xB9\xA4\xBE\xDF\xB0\xFC";
static const char kCfcaFolder[] = "\\CFCA\\CertAppTool";
static const char kCfcaUninstaller[] = "uninst.exe";

// CryptoKit: the kit and its browser plug-in have an entry each.
static const char kCryptoKitEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CryptoKit.TLK";
static const char kNpCryptoKitEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\UnInstall\\npCryptoKit.TLK.x8630020003";
static const char kCryptoKitFolder[] = "\\CFCA\\CryptoKit.TLK";
static const char kCryptoKitUninstaller[] = "UninstallCryptoKit.exe";
static const char kNpCryptoKitUninstaller[] = "UninstallNpCryptoKit.exe";

// Both CFCA kits live below one vendor folder, removed when the last kit goes.
static const char kCfcaVendorFolder[] = "\\CFCA";

// GDCA kit: its folder, uninstaller and daemon service are named by the setup's callers.
static const char kGdcaFolder[] = "\\GDCADUDireza";
static const char kGdcaUninstaller[] = "unins000.exe";
static const char kGdcaDaemon[] = "gdca_tlk_daemon.exe";
static const char kGdcaServiceName[] = "GdcaTLKDaemon";
static const char kGdcaServiceDisplayName[] = "GDCA TLK Daemon";

typedef enum {
    kRoleOneShot,  // journal only, then end
    kRoleKeyTool,
    kRoleResident,
    kRoleCfcaSetup,
    kRoleCfcaUninstaller,
    kRoleCryptoKitSetup,
    kRoleCryptoKitUninstaller,
    kRoleNpCryptoKitUninstaller,
    kRoleGdcaSetup,
    kRoleGdcaUninstaller,
    kRoleGdcaDaemon,
} Role;

static const struct {
    const char* fileName;
    Role role;
} kRoles[] = {
    {"TLKUsbKeyTools.exe", kRoleKeyTool},
    {"VLReg_pvbc.exe", kRoleResident},
    {"TLKUp.exe", kRoleOneShot},
    {"CFCASetup_LC_x64.exe", kRoleCfcaSetup},
    {"uninst.exe", kRoleCfcaUninstaller},
    {"CryptoKit.TLK.exe", kRoleCryptoKitSetup},
    {"UninstallCryptoKit.exe", kRoleCryptoKitUninstaller},
    {"UninstallNpCryptoKit.exe", kRoleNpCryptoKitUninstaller},
    {"GDCADUDireza_Setup.exe", kRoleGdcaSetup},
    {"unins000.exe", kRoleGdcaUninstaller},
    {"gdca_tlk_daemon.exe", kRoleGdcaDaemon},
};

// ---------------------------------------------------------------------------
// Small helpers

static void* Allocate(size_t size) {
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

static void Release(void* block) {
    if (block) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

// Splits a command line in place: blanks separate arguments, double quotes group.
// Good enough for the paths this program hands to itself.
static int SplitCommandLine(char* line, char** args, int maxArgs) {
    int count = 0;
    char* p = line;
    while (*p && count < maxArgs) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        if (!*p) {
            break;
        }
        if (*p == '"') {
            args[count++] = ++p;
            while (*p && *p != '"') {
                ++p;
            }
        } else {
            args[count++] = p;
            while (*p && *p != ' ' && *p != '\t') {
                ++p;
            }
        }
        if (*p) {
            *p++ = '\0';
        }
    }
    return count;
}

static BOOL JoinPath(char* out, const char* folder, const char* name) {
    return CopyText(out, PATH_CAP, folder) && AppendText(out, PATH_CAP, "\\") &&
           AppendText(out, PATH_CAP, name);
}

// The folder below the 32-bit Program Files folder where a kit installs itself.
static BOOL KitFolder(char* out, const char* relative) {
    char programFiles[PATH_CAP];
    if (!SHGetSpecialFolderPathA(NULL, programFiles, CSIDL_PROGRAM_FILESX86, FALSE)) {
        return FALSE;
    }
    return CopyText(out, PATH_CAP, programFiles) && AppendText(out, PATH_CAP, relative);
}

// Creates every folder of the path that does not exist yet.
static void CreateFolderChain(const char* path) {
    char partial[PATH_CAP];
    if (!CopyText(partial, sizeof partial, path)) {
        return;
    }
    for (char* p = partial + 3; *p; ++p) {
        if (*p == '\\') {
            *p = '\0';
            CreateDirectoryA(partial, NULL);
            *p = '\\';
        }
    }
    CreateDirectoryA(partial, NULL);
}

// Copies this program's own file. A previous copy may still be held for a moment by a
// process that is ending (a stopped service), so a refused copy is retried briefly.
static BOOL CopySelfTo(const char* target) {
    char self[PATH_CAP];
    if (!GetModuleFileNameA(NULL, self, MAX_PATH)) {
        return FALSE;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (CopyFileA(self, target, FALSE)) {
            return TRUE;
        }
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
            return FALSE;
        }
        Sleep(100);
    }
    return FALSE;
}

static void SetStringValue(HKEY key, const char* name, const char* text) {
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)text, (DWORD)lstrlenA(text) + 1);
}

// Writes an uninstall entry whose command is the uninstaller's path in double quotes.
static void WriteUninstallEntry(const char* keyPath, const char* displayName,
                                const char* uninstaller) {
    char command[PATH_CAP + 2];
    if (!CopyText(command, sizeof command, "\"") ||
        !AppendText(command, sizeof command, uninstaller) ||
        !AppendText(command, sizeof command, "\"")) {
        return;
    }
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, NULL, &key, NULL) != ERROR_SUCCESS) {
        return;
    }
    SetStringValue(key, "DisplayName", displayName);
    SetStringValue(key, "UninstallString", command);
    SetStringValue(key, "Publisher", "DUDiReza payload stand-in");
    RegCloseKey(key);
}

static void DeleteUninstallEntry(const char* keyPath) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, keyPath);
}

// An uninstaller cannot delete its own file while it runs. It hands the paths to a copy
// of itself in the temporary folder, which deletes them once they are free (files in the
// order given, then folders that are empty by then) and marks its own copy for deletion
// at the next restart. The uninstaller ends right after starting the helper.
static void StartCleanup(const char* const* paths, int count) {
    char self[PATH_CAP];
    char tempFolder[PATH_CAP];
    char helper[PATH_CAP];
    if (!GetModuleFileNameA(NULL, self, MAX_PATH) || !GetTempPathA(MAX_PATH, tempFolder) ||
        !GetTempFileNameA(tempFolder, "sic", 0, helper) || !CopyFileA(self, helper, FALSE)) {
        return;
    }
    size_t cap = (size_t)lstrlenA(helper) + sizeof kCleanupSwitch + 8;
    for (int i = 0; i < count; ++i) {
        cap += (size_t)lstrlenA(paths[i]) + 3;
    }
    char* line = (char*)Allocate(cap);
    if (!line) {
        return;
    }
    AppendText(line, cap, "\"");
    AppendText(line, cap, helper);
    AppendText(line, cap, "\" ");
    AppendText(line, cap, kCleanupSwitch);
    for (int i = 0; i < count; ++i) {
        AppendText(line, cap, " \"");
        AppendText(line, cap, paths[i]);
        AppendText(line, cap, "\"");
    }
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (CreateProcessA(helper, line, NULL, NULL, FALSE, 0, NULL, tempFolder, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        DeleteFileA(helper);
    }
    Release(line);
}

// Deletes a file as soon as nobody holds it any more; after a minute, at the next restart.
static void DeleteWhenFree(const char* path) {
    for (int waited = 0; waited < 60000; waited += 100) {
        DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
        }
        if (DeleteFileA(path)) {
            return;
        }
        Sleep(100);
    }
    MoveFileExA(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
}

static void RunCleanup(char** paths, int count) {
    for (int i = 0; i < count; ++i) {
        DWORD attributes = GetFileAttributesA(paths[i]);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteWhenFree(paths[i]);
            continue;
        }
        // A file deleted a moment ago can keep its folder busy briefly; a folder that
        // still has other content simply stays.
        for (int attempt = 0; attempt < 10 && !RemoveDirectoryA(paths[i]); ++attempt) {
            Sleep(100);
        }
    }
    char self[PATH_CAP];
    if (GetModuleFileNameA(NULL, self, MAX_PATH)) {
        MoveFileExA(self, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
}

// ---------------------------------------------------------------------------
// Journal

// Appends "<own file name>|<process id>|<command line>" and a line end to the journal
// in the common application data folder. The file is opened for appending only and
// shared with every other writer, so lines of programs that run at once stay whole.
static void AppendJournalLine(const char* ownName) {
    char path[PATH_CAP];
    if (!SHGetSpecialFolderPathA(NULL, path, CSIDL_COMMON_APPDATA, TRUE) ||
        !AppendText(path, sizeof path, "\\DUDiRezaStandIns")) {
        return;
    }
    CreateDirectoryA(path, NULL);
    if (!AppendText(path, sizeof path, "\\journal.log")) {
        return;
    }
    const char* commandLine = GetCommandLineA();
    char pid[12];
    FormatUnsigned(pid, GetCurrentProcessId());
    size_t cap = (size_t)lstrlenA(ownName) + (size_t)lstrlenA(commandLine) + sizeof pid + 8;
    char* line = (char*)Allocate(cap);
    if (!line) {
        return;
    }
    AppendText(line, cap, ownName);
    AppendText(line, cap, "|");
    AppendText(line, cap, pid);
    AppendText(line, cap, "|");
    AppendText(line, cap, commandLine);
    AppendText(line, cap, "\r\n");

    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50; ++attempt) {
        file = CreateFileA(path, FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
            break;
        }
        Sleep(20);
    }
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, line, (DWORD)lstrlenA(line), &written, NULL);
        CloseHandle(file);
    }
    Release(line);
}

// ---------------------------------------------------------------------------
// Key management tool: a top-level window titled with the product title of the
// system's language, which the setup finds by that title and closes with a command.

static const WCHAR kTitleSimplifiedChinese[] = L"澜川银行Key符管理工具-zuz(衡川)";
static const WCHAR kTitleTraditionalChinese[] = L"瀾川銀行Key符管理工具-rez(衡川)";
static const WCHAR kTitleEnglish[] = L"RUZadevo Dur Azavozo Rozu - ES(VL)";

// The same choice the setup makes: Chinese of the PRC gets simplified characters,
// Taiwan, Hong Kong, Singapore and Macau traditional ones, everything else English.
static const WCHAR* ProductTitle(void) {
    LANGID language = GetSystemDefaultLangID();
    if (PRIMARYLANGID(language) != LANG_CHINESE) {
        return kTitleEnglish;
    }
    switch (SUBLANGID(language)) {
        case 1:
        case 3:
        case 4:
        case 5:
            return kTitleTraditionalChinese;
        case 2:
            return kTitleSimplifiedChinese;
        default:
            return kTitleEnglish;
    }
}

static LRESULT CALLBACK ToolWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == TOOL_CLOSE_COMMAND) {
                DestroyWindow(window);
                return 0;
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

static void RunKeyTool(void) {
    static const WCHAR kClassName[] = L"DUDiRezaKeyToolStandIn";
    HINSTANCE instance = GetModuleHandleW(NULL);
    WNDCLASSW windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = ToolWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassW(&windowClass)) {
        return;
    }
    HWND window = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 320, 200, NULL, NULL, instance, NULL);
    if (!window) {
        return;
    }
    SetWindowTextW(window, ProductTitle());
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// ---------------------------------------------------------------------------
// CFCA kits

static void InstallCfcaKit(void) {
    char folder[PATH_CAP];
    char uninstaller[PATH_CAP];
    if (!KitFolder(folder, kCfcaFolder) || !JoinPath(uninstaller, folder, kCfcaUninstaller)) {
        return;
    }
    CreateFolderChain(folder);
    if (CopySelfTo(uninstaller)) {
        WriteUninstallEntry(kCfcaEntry, kCfcaDisplayName, uninstaller);
    }
}

static void RemoveCfcaKit(void) {
    char folder[PATH_CAP];
    char uninstaller[PATH_CAP];
    char vendor[PATH_CAP];
    DeleteUninstallEntry(kCfcaEntry);
    if (!KitFolder(folder, kCfcaFolder) || !JoinPath(uninstaller, folder, kCfcaUninstaller) ||
        !KitFolder(vendor, kCfcaVendorFolder)) {
        return;
    }
    const char* paths[] = {uninstaller, folder, vendor};
    StartCleanup(paths, 3);
}

static void InstallCryptoKit(void) {
    char folder[PATH_CAP];
    char kitUninstaller[PATH_CAP];
    char pluginUninstaller[PATH_CAP];
    if (!KitFolder(folder, kCryptoKitFolder) ||
        !JoinPath(kitUninstaller, folder, kCryptoKitUninstaller) ||
        !JoinPath(pluginUninstaller, folder, kNpCryptoKitUninstaller)) {
        return;
    }
    CreateFolderChain(folder);
    if (CopySelfTo(kitUninstaller)) {
        WriteUninstallEntry(kCryptoKitEntry, "CryptoKit.TLK", kitUninstaller);
    }
    if (CopySelfTo(pluginUninstaller)) {
        WriteUninstallEntry(kNpCryptoKitEntry, "npCryptoKit.TLK.x86 3.0.2.3", pluginUninstaller);
    }
}

// The kit's own uninstaller takes the plug-in along; the plug-in's uninstaller only
// removes the plug-in.
static void RemoveCryptoKit(BOOL wholeKit) {
    char folder[PATH_CAP];
    char kitUninstaller[PATH_CAP];
    char pluginUninstaller[PATH_CAP];
    char vendor[PATH_CAP];
    DeleteUninstallEntry(kNpCryptoKitEntry);
    if (wholeKit) {
        DeleteUninstallEntry(kCryptoKitEntry);
    }
    if (!KitFolder(folder, kCryptoKitFolder) ||
        !JoinPath(kitUninstaller, folder, kCryptoKitUninstaller) ||
        !JoinPath(pluginUninstaller, folder, kNpCryptoKitUninstaller) ||
        !KitFolder(vendor, kCfcaVendorFolder)) {
        return;
    }
    if (wholeKit) {
        const char* paths[] = {pluginUninstaller, kitUninstaller, folder, vendor};
        StartCleanup(paths, 4);
    } else {
        const char* paths[] = {pluginUninstaller, folder, vendor};
        StartCleanup(paths, 3);
    }
}

// ---------------------------------------------------------------------------
// GDCA kit and its daemon service

static BOOL WaitForServiceState(SC_HANDLE service, DWORD state, DWORD timeoutMs) {
    SERVICE_STATUS status;
    for (DWORD waited = 0;; waited += 100) {
        memset(&status, 0, sizeof status);
        if (!QueryServiceStatus(service, &status)) {
            return FALSE;
        }
        if (status.dwCurrentState == state) {
            return TRUE;
        }
        if (waited >= timeoutMs) {
            return FALSE;
        }
        Sleep(100);
    }
}

static void StopService(SC_HANDLE service) {
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        WaitForServiceState(service, SERVICE_STOPPED, 10000);
    }
}

static void InstallGdcaKit(void) {
    char folder[PATH_CAP];
    char uninstaller[PATH_CAP];
    char daemon[PATH_CAP];
    char command[PATH_CAP + 2];
    if (!KitFolder(folder, kGdcaFolder) || !JoinPath(uninstaller, folder, kGdcaUninstaller) ||
        !JoinPath(daemon, folder, kGdcaDaemon) || !CopyText(command, sizeof command, "\"") ||
        !AppendText(command, sizeof command, daemon) ||
        !AppendText(command, sizeof command, "\"")) {
        return;
    }
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        return;
    }
    // A daemon of an earlier installation holds its file: stop it before replacing it.
    SC_HANDLE service = OpenServiceA(manager, kGdcaServiceName, SERVICE_ALL_ACCESS);
    if (service) {
        StopService(service);
    }
    CreateFolderChain(folder);
    BOOL copied = CopySelfTo(uninstaller) && CopySelfTo(daemon);
    if (copied && service) {
        ChangeServiceConfigA(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                             SERVICE_ERROR_NORMAL, command, NULL, NULL, NULL, NULL, NULL,
                             kGdcaServiceDisplayName);
    } else if (copied) {
        service = CreateServiceA(manager, kGdcaServiceName, kGdcaServiceDisplayName,
                                 SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                 SERVICE_ERROR_NORMAL, command, NULL, NULL, NULL, NULL, NULL);
    }
    if (copied && service && StartServiceA(service, 0, NULL)) {
        WaitForServiceState(service, SERVICE_RUNNING, 10000);
    }
    if (service) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

static void RemoveGdcaKit(void) {
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_ALL_ACCESS);
    if (manager) {
        SC_HANDLE service =
            OpenServiceA(manager, kGdcaServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
        if (service) {
            StopService(service);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    char folder[PATH_CAP];
    char uninstaller[PATH_CAP];
    char daemon[PATH_CAP];
    if (!KitFolder(folder, kGdcaFolder) || !JoinPath(uninstaller, folder, kGdcaUninstaller) ||
        !JoinPath(daemon, folder, kGdcaDaemon)) {
        return;
    }
    const char* paths[] = {daemon, uninstaller, folder};
    StartCleanup(paths, 3);
}

static SERVICE_STATUS_HANDLE gDaemonStatusHandle;
static HANDLE gDaemonStopEvent;

static void ReportDaemonState(DWORD state) {
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
    SetServiceStatus(gDaemonStatusHandle, &status);
}

static DWORD WINAPI DaemonControl(DWORD control, DWORD eventType, LPVOID eventData,
                                  LPVOID context) {
    (void)eventType;
    (void)eventData;
    (void)context;
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            ReportDaemonState(SERVICE_STOP_PENDING);
            SetEvent(gDaemonStopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

static void WINAPI DaemonMain(DWORD argc, LPSTR* argv) {
    (void)argc;
    (void)argv;
    gDaemonStatusHandle = RegisterServiceCtrlHandlerExA(kGdcaServiceName, DaemonControl, NULL);
    if (!gDaemonStatusHandle) {
        return;
    }
    gDaemonStopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!gDaemonStopEvent) {
        ReportDaemonState(SERVICE_STOPPED);
        return;
    }
    ReportDaemonState(SERVICE_RUNNING);
    WaitForSingleObject(gDaemonStopEvent, INFINITE);
    ReportDaemonState(SERVICE_STOPPED);
}

// Started by the service manager it serves the daemon; started any other way it ends.
static void RunGdcaDaemon(void) {
    static char serviceName[] = "GdcaTLKDaemon";
    SERVICE_TABLE_ENTRYA table[] = {{serviceName, DaemonMain}, {NULL, NULL}};
    StartServiceCtrlDispatcherA(table);
}

// ---------------------------------------------------------------------------

static Role RoleOf(const char* fileName) {
    for (size_t i = 0; i < sizeof kRoles / sizeof kRoles[0]; ++i) {
        if (lstrcmpiA(fileName, kRoles[i].fileName) == 0) {
            return kRoles[i].role;
        }
    }
    return kRoleOneShot;
}

// Returns the arguments after the cleanup switch, or NULL when this start is no cleanup.
static char** CleanupArguments(int* count) {
    static char* args[16];
    const char* commandLine = GetCommandLineA();
    size_t length = (size_t)lstrlenA(commandLine);
    char* copy = (char*)Allocate(length + 1);
    if (!copy) {
        return NULL;
    }
    memcpy(copy, commandLine, length + 1);
    int total = SplitCommandLine(copy, args, 16);
    if (total < 2 || lstrcmpA(args[1], kCleanupSwitch) != 0) {
        Release(copy);
        return NULL;
    }
    *count = total - 2;
    return args + 2;
}

STANDIN_ENTRY void __cdecl StandInEntry(void) {
    int cleanupCount = 0;
    char** cleanupPaths = CleanupArguments(&cleanupCount);
    if (cleanupPaths) {
        RunCleanup(cleanupPaths, cleanupCount);
        ExitProcess(0);
    }

    char self[PATH_CAP];
    if (!GetModuleFileNameA(NULL, self, MAX_PATH)) {
        ExitProcess(1);
    }
    const char* ownName = FileNamePart(self);
    AppendJournalLine(ownName);
    switch (RoleOf(ownName)) {
        case kRoleKeyTool:
            RunKeyTool();
            break;
        case kRoleResident:
            for (;;) {
                Sleep(INFINITE);
            }
        case kRoleCfcaSetup:
            InstallCfcaKit();
            break;
        case kRoleCfcaUninstaller:
            RemoveCfcaKit();
            break;
        case kRoleCryptoKitSetup:
            InstallCryptoKit();
            break;
        case kRoleCryptoKitUninstaller:
            RemoveCryptoKit(TRUE);
            break;
        case kRoleNpCryptoKitUninstaller:
            RemoveCryptoKit(FALSE);
            break;
        case kRoleGdcaSetup:
            InstallGdcaKit();
            break;
        case kRoleGdcaUninstaller:
            RemoveGdcaKit();
            break;
        case kRoleGdcaDaemon:
            RunGdcaDaemon();
            break;
        case kRoleOneShot:
            break;
    }
    ExitProcess(0);
}
