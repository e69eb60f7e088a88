// exit_code.exe: runs a program inside the prefix and reports its whole exit code. The `wine`
// command hands only the low 8 bits of a Windows exit code on to Linux (1638 arrives as 102), so
// a test that must tell 1638 from 3010 asks this helper instead.
//
//   exit_code.exe PROGRAM [ARGUMENT...]
//
// Starts PROGRAM with the arguments (each one quoted again when it holds a blank or is empty),
// waits for it to end and prints, as UTF-8, "pid=<process id>" at the start and
// "exitcode=<decimal exit code>" at the end. Exit 0 when the program ran, 1 when it could not be
// started (the Windows error on stderr).
#include "helper_common.h"

#include <stdlib.h>

namespace {

bool NeedsQuotes(const wchar_t* argument) {
    return argument[0] == L'\0' || wcspbrk(argument, L" \t") != nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return e2e::Usage("exit_code.exe PROGRAM [ARGUMENT...]");
    }
    size_t capacity = 16;
    for (int i = 1; i < argc; ++i) {
        capacity += wcslen(argv[i]) + 3;
    }
    wchar_t* commandLine = static_cast<wchar_t*>(calloc(capacity, sizeof(wchar_t)));
    if (commandLine == nullptr) {
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        // The program's own path is always quoted; arguments only where they need it, so that a
        // switch reaches the program exactly as written.
        bool quote = i == 1 || NeedsQuotes(argv[i]);
        if (i > 1) {
            wcscat(commandLine, L" ");
        }
        if (quote) {
            wcscat(commandLine, L"\"");
        }
        wcscat(commandLine, argv[i]);
        if (quote) {
            wcscat(commandLine, L"\"");
        }
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        fprintf(stderr, "exit_code: cannot start the program, error %lu\n", GetLastError());
        free(commandLine);
        return 1;
    }
    printf("pid=%lu\n", process.dwProcessId);
    fflush(stdout);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    printf("exitcode=%lu\n", code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    free(commandLine);
    return 0;
}
