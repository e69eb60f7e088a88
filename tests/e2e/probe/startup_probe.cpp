// A console program made from the real start-up code, so that the Wine tests
// can show the start-up decisions against the real Windows API: the run mode
// of a real command line, the language of the system, the privilege probe,
// the 64-bit probe, the single-instance mutex, the uninstall mode of the
// module path and the watcher notice.
//
//   startup_probe.exe [any args] [--hold-mutex STOPFILE] [--notify]
#include <cstdio>
#include <cstring>
#include <string>

#include "app/catalogue.h"
#include "app/startup.h"
#include "platform/os.h"
#include "platform/win32/os_win32.h"

// The probe has no windows: questions are printed and answered "OK".
int os::ShowMessage(HWND, const char* text, const char* caption, UINT style) {
    std::printf("message=%s|%s|0x%X\n", caption ? caption : "", text ? text : "", style);
    return IDOK;
}

int os::ShowMessageDefault(const char* text, UINT style) { return ShowMessage(nullptr, text, "", style); }

int main(int argc, char** argv) {
    RestrictLibrarySearch();
    std::string stopFile;
    bool notify = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold-mutex") == 0 && i + 1 < argc) stopFile = argv[++i];
        if (std::strcmp(argv[i], "--notify") == 0) notify = true;
    }
    SetupState& state = State();
    state.runMode = ParseRunMode();
    Probe64BitWindows();
    FillCatalogue();
    char modulePath[MAX_PATH + 1] = {0};
    os::GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
    state.uninstallMode = std::strstr(modulePath, "Uninstall.exe") != nullptr;
    HANDLE mutex = os::CreateMutexA(nullptr, FALSE, "DUDiReza_Mutext_V4_0");
    const char* mutexState = !mutex                                    ? "failed"
                             : os::GetLastError() == ERROR_ALREADY_EXISTS ? "already-exists"
                                                                          : "created";
    std::printf("runMode=%d\n", static_cast<int>(state.runMode));
    std::printf("langId=0x%04X\n", os::GetSystemDefaultLangID());
    std::printf("language=%d\n", static_cast<int>(state.language));
    std::printf("fontCharset=%d\n", state.fontCharset);
    std::printf("captionPictureId=%d\n", state.captionPictureId);
    std::printf("is64BitWindows=%d\n", state.is64BitWindows ? 1 : 0);
    std::printf("admin=%d\n", HasAdminRights() ? 1 : 0);
    std::printf("uninstallMode=%d\n", state.uninstallMode ? 1 : 0);
    std::printf("mutex=%s\n", mutexState);
    std::fflush(stdout);
    if (notify) {
        NotifyWatcherWindow();
        std::printf("notified=1\n");
        std::fflush(stdout);
    }
    if (!stopFile.empty()) {
        std::string ready = stopFile + ".ready";
        if (FILE* f = std::fopen(ready.c_str(), "w")) std::fclose(f);
        while (os::GetFileAttributesA(stopFile.c_str()) == INVALID_FILE_ATTRIBUTES) os::Sleep(50);
    }
    return 0;
}
