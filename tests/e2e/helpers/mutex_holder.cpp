// mutex_holder.exe: holds a named mutex the way a running copy of the setup does.
//
// Creates (or opens) the mutex NAME, not owned, writes STOPFILE.ready with "created" or
// "already-exists", and keeps the handle open until STOPFILE exists.
#include "helper_common.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return e2e::Usage("mutex_holder.exe NAME STOPFILE");
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, argv[1]);
    if (mutex == nullptr) {
        fprintf(stderr, "mutex_holder: CreateMutex failed, error %lu\n", GetLastError());
        return 1;
    }
    const char* state = GetLastError() == ERROR_ALREADY_EXISTS ? "already-exists" : "created";
    e2e::SignalReadyAndWaitForStop(argv[2], state);
    CloseHandle(mutex);
    return 0;
}
