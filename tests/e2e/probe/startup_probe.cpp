// A console program made from the real start-up code, so that the Wine tests
// can show the start-up decisions against the real Windows API: the run mode
// of a real command line, the language of the system, the privilege probe,
// the 64-bit probe, the single-instance mutex, the uninstall mode of the
// module path and the watcher notice.
//
//   startup_probe.exe [any args] [--hold-mutex STOPFILE] [--notify] [--stage]
//
// --stage stages the work folder from the probe's own payload resources (the
// same blobs as the setup's) and prints it, leaving it in place, with the
// time it took. --copy-files SRC DST copies every file of one folder into
// another with CopyFileA and prints the time: the plain copy that staging is
// measured against.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/catalogue.h"
#include "app/startup.h"
#include "core/run_request.h"
#include "install/staging.h"
#include "platform/os.h"
#include "platform/win32/os_win32.h"
#include "ui/geometry/skin_rules.h"

// The probe has no windows: questions are printed and answered "OK".
static int PrintMessage(HWND, const char* text, const char* caption, UINT style) {
    std::printf("message=%s|%s|0x%X\n", caption ? caption : "", text ? text : "", style);
    return IDOK;
}

static double NowMs() {
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int main(int argc, char** argv) {
    os::win32::UseMessageBox(&PrintMessage);
    RestrictLibrarySearch();
    std::string stopFile;
    bool notify = false;
    bool stage = false;
    std::string copyFrom;
    std::string copyTo;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold-mutex") == 0 && i + 1 < argc)
            stopFile = argv[++i];
        if (std::strcmp(argv[i], "--notify") == 0)
            notify = true;
        if (std::strcmp(argv[i], "--stage") == 0)
            stage = true;
        if (std::strcmp(argv[i], "--copy-files") == 0 && i + 2 < argc) {
            copyFrom = argv[++i];
            copyTo = argv[++i];
        }
    }
    const RunRequest request = ReadRunRequest();
    SetupState& state = State();
    state.runMode = request.mode;
    Probe64BitWindows();
    state.language = FillCatalogue();
    state.uninstallMode = request.removal;
    HANDLE mutex = os::CreateMutexA(nullptr, FALSE, "DUDiReza_Mutext_V4_0");
    const char* mutexState = !mutex                                       ? "failed"
                             : os::GetLastError() == ERROR_ALREADY_EXISTS ? "already-exists"
                                                                          : "created";
    std::printf("runMode=%d\n", static_cast<int>(state.runMode));
    std::printf("langId=0x%04X\n", os::GetSystemDefaultLangID());
    std::printf("language=%d\n", static_cast<int>(state.language));
    std::printf("fontCharset=%d\n", ui::BodyFontCharset(static_cast<int>(state.language)));
    std::printf("captionPictureId=%d\n", ui::CaptionPicture(static_cast<int>(state.language)));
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
    if (stage) {
        const double start = NowMs();
        const bool staged = StageWorkFolder();
        std::printf("stageMs=%.3f\n", NowMs() - start);
        std::printf("staged=%d\n", staged ? 1 : 0);
        std::printf("stagingFailure=%s\n", StagingFailure().c_str());
        std::printf("workFolder=%s\n", WorkFolder().c_str());
        std::fflush(stdout);
    }
    if (!copyFrom.empty()) {
        const double start = NowMs();
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((copyFrom + "\\*").c_str(), &found);
        int copied = 0;
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    continue;
                std::string name = found.cFileName;
                copied += CopyFileA((copyFrom + "\\" + name).c_str(),
                                    (copyTo + "\\" + name).c_str(), FALSE) != FALSE;
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        std::printf("copyMs=%.3f\ncopied=%d\n", NowMs() - start, copied);
        std::fflush(stdout);
    }
    if (!stopFile.empty()) {
        std::string ready = stopFile + ".ready";
        if (FILE* f = std::fopen(ready.c_str(), "w"))
            std::fclose(f);
        while (os::GetFileAttributesA(stopFile.c_str()) == INVALID_FILE_ATTRIBUTES)
            os::Sleep(50);
    }
    return 0;
}
