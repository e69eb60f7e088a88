// idle.exe: a process that does nothing until it is ended, or for SECONDS if given.
//
// Tests copy it under the names of the programs that the setup looks for or ends (browsers, the
// product's tools), so that only its file name matters.
#include "helper_common.h"

#include <stdlib.h>

int wmain(int argc, wchar_t** argv) {
    if (argc > 2) {
        return e2e::Usage("idle.exe [SECONDS]");
    }
    DWORD milliseconds = INFINITE;
    if (argc == 2) {
        unsigned long seconds = wcstoul(argv[1], nullptr, 10);
        if (seconds == 0) {
            return e2e::Usage("idle.exe [SECONDS]");
        }
        milliseconds = static_cast<DWORD>(seconds * 1000);
    }
    Sleep(milliseconds);
    return 0;
}
