// holder.exe: keeps a file in use, so that tests can see how the setup treats files it cannot
// replace or delete.
//
//   open PATH STOPFILE   opens PATH for reading with no sharing at all;
//   load PATH STOPFILE   loads PATH as a library (an x86_64 DLL), which maps its image.
// Either way STOPFILE.ready holds "holding" once PATH is held, and PATH is released when STOPFILE
// exists. A failure to open or load is reported on stderr with the Windows error code, exit 1.
#include "helper_common.h"

int wmain(int argc, wchar_t** argv) {
    const char* usage = "holder.exe open|load PATH STOPFILE";
    if (argc != 4) {
        return e2e::Usage(usage);
    }
    const wchar_t* mode = argv[1];
    const wchar_t* path = argv[2];
    if (wcscmp(mode, L"open") == 0) {
        HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "holder: cannot open, error %lu\n", GetLastError());
            return 1;
        }
        e2e::SignalReadyAndWaitForStop(argv[3], "holding");
        CloseHandle(file);
        return 0;
    }
    if (wcscmp(mode, L"load") == 0) {
        HMODULE library = LoadLibraryW(path);
        if (library == nullptr) {
            fprintf(stderr, "holder: cannot load, error %lu\n", GetLastError());
            return 1;
        }
        e2e::SignalReadyAndWaitForStop(argv[3], "holding");
        FreeLibrary(library);
        return 0;
    }
    return e2e::Usage(usage);
}
