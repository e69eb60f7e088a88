// Helper of check_standins.py, run under Wine: asks Windows what the stand-ins did and
// plays the setup's part where a test needs it (starting a kit the way the setup does,
// closing the key tool by its title). Narrow texts that are not ASCII (registry key
// names, window titles) arrive as hexadecimal bytes, so they reach the narrow Windows
// functions exactly as the setup passes them, whatever the terminal's encoding.
//
//   check_probe regvalue HKLM|HKCR <hex key> <value name, or - for the default value>
//       prints the text value; exit 2 when the key is missing, 3 when the value is
//   check_probe launch <program> <parameters>
//       starts it like the setup (ShellExecuteExA, 0x440, show 128), waits, prints its exit code
//   check_probe svcstate <service name>
//       prints the service's current state; exit 2 when there is no such service
//   check_probe closetool <hex title>
//       sends WM_COMMAND 32772 to the top-level window with that title; exit 2 when none
//   check_probe run <command line>
//       starts exactly that command line (CreateProcessA), waits, prints its exit code
//   check_probe hold <path> <milliseconds>
//       holds the file open without sharing, prints "held", waits, lets go

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int FromHex(const char* hex, char* out, size_t cap) {
    size_t length = strlen(hex);
    if (length % 2 != 0 || length / 2 + 1 > cap) {
        return 0;
    }
    for (size_t i = 0; i < length / 2; ++i) {
        unsigned int byte;
        if (sscanf(hex + 2 * i, "%2x", &byte) != 1) {
            return 0;
        }
        out[i] = (char)byte;
    }
    out[length / 2] = '\0';
    return 1;
}

static int RegValue(const char* rootName, const char* hexKey, const char* valueName) {
    HKEY root = strcmp(rootName, "HKCR") == 0 ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE;
    char keyPath[1024];
    if (!FromHex(hexKey, keyPath, sizeof keyPath)) {
        return 64;
    }
    HKEY key;
    if (RegOpenKeyExA(root, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return 2;
    }
    char data[2048];
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, strcmp(valueName, "-") == 0 ? NULL : valueName, NULL, &type,
                                   (BYTE*)data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return 3;
    }
    data[size] = '\0';
    printf("%s\n", data);
    return 0;
}

static int Launch(const char* program, const char* parameters) {
    SHELLEXECUTEINFOA info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = program;
    info.lpParameters = parameters;
    info.nShow = 128;
    if (!ShellExecuteExA(&info) || !info.hProcess) {
        return 2;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    printf("%lu\n", (unsigned long)code);
    return 0;
}

static int Run(const char* commandLine) {
    char line[2048];
    if (strlen(commandLine) >= sizeof line) {
        return 64;
    }
    strcpy(line, commandLine);
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    printf("%lu\n", (unsigned long)code);
    return 0;
}

static int ServiceState(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (!manager) {
        return 4;
    }
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    if (!service) {
        CloseServiceHandle(manager);
        return 2;
    }
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    BOOL ok = QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!ok) {
        return 4;
    }
    printf("%lu\n", (unsigned long)status.dwCurrentState);
    return 0;
}

static int CloseTool(const char* hexTitle) {
    char title[512];
    if (!FromHex(hexTitle, title, sizeof title)) {
        return 64;
    }
    HWND window = FindWindowA(NULL, title);
    if (!window) {
        return 2;
    }
    SendMessageA(window, WM_COMMAND, 32772, 0);
    return 0;
}

static int Hold(const char* path, const char* milliseconds) {
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return 2;
    }
    printf("held\n");
    fflush(stdout);
    Sleep((DWORD)atol(milliseconds));
    CloseHandle(file);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "regvalue") == 0) {
        return RegValue(argv[2], argv[3], argv[4]);
    }
    if (argc == 4 && strcmp(argv[1], "launch") == 0) {
        return Launch(argv[2], argv[3]);
    }
    if (argc == 3 && strcmp(argv[1], "run") == 0) {
        return Run(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "svcstate") == 0) {
        return ServiceState(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "closetool") == 0) {
        return CloseTool(argv[2]);
    }
    if (argc == 4 && strcmp(argv[1], "hold") == 0) {
        return Hold(argv[2], argv[3]);
    }
    fprintf(stderr, "usage: see the comment at the top of check_probe.c\n");
    return 64;
}
