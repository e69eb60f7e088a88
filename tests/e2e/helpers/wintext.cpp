// wintext.exe: reads what a dialog of another program shows, for the screen tests that compare
// the texts and places of the setup's controls with what the screen shows.
//
//   wintext.exe TITLE [SECONDS]
//
// Waits (default 30 seconds) for a visible top-level dialog (class "#32770") whose title is
// exactly TITLE, then prints as UTF-8, one "name=value" line each:
//   title=<the dialog's title>
//   rect=<left>,<top>,<right>,<bottom>      the dialog on the screen
//   focus=<number of the control with the keyboard focus, 0 if none>
// and for each child control, by its number N:
//   N.class=<window class>
//   N.rect=<left>,<top>,<right>,<bottom>    in the dialog's client coordinates
//   N.visible=0|1
//   N.enabled=0|1
//   N.text=<its text>
// Texts are read as UTF-16 (the system converts a narrow window's text from its ANSI code page),
// with "\" written as "\\", CR as "\r" and LF as "\n" so that each value stays on its line. Exit 0
// when a dialog was read, 1 if none appeared in time.
#include "helper_common.h"

#include <stdlib.h>

namespace {

// Reads a window's text across processes; a hung window must not hang the helper.
void PrintText(HWND window) {
    wchar_t text[4096];
    text[0] = L'\0';
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, sizeof(text) / sizeof(text[0]),
                        reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    text[sizeof(text) / sizeof(text[0]) - 1] = L'\0';
    wchar_t escaped[sizeof(text) / sizeof(text[0]) * 2 + 1];
    size_t out = 0;
    for (const wchar_t* in = text; *in != L'\0'; ++in) {
        switch (*in) {
            case L'\\':
                escaped[out++] = L'\\';
                escaped[out++] = L'\\';
                break;
            case L'\r':
                escaped[out++] = L'\\';
                escaped[out++] = L'r';
                break;
            case L'\n':
                escaped[out++] = L'\\';
                escaped[out++] = L'n';
                break;
            default:
                escaped[out++] = *in;
                break;
        }
    }
    escaped[out] = L'\0';
    e2e::PrintUtf8(escaped);
}

BOOL CALLBACK PrintChild(HWND child, LPARAM dialogParam) {
    HWND dialog = reinterpret_cast<HWND>(dialogParam);
    if (GetParent(child) != dialog) {
        return TRUE;  // only the dialog's own controls
    }
    const int id = GetDlgCtrlID(child);
    wchar_t className[128] = L"";
    GetClassNameW(child, className, sizeof(className) / sizeof(className[0]));
    RECT place = {};
    GetWindowRect(child, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    printf("%d.class=", id);
    e2e::PrintUtf8(className);
    printf("\n%d.rect=%ld,%ld,%ld,%ld\n", id, place.left, place.top, place.right, place.bottom);
    printf("%d.visible=%d\n", id, IsWindowVisible(child) ? 1 : 0);
    printf("%d.enabled=%d\n", id, IsWindowEnabled(child) ? 1 : 0);
    printf("%d.text=", id);
    PrintText(child);
    fputs("\n", stdout);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > 3) {
        return e2e::Usage("wintext.exe TITLE [SECONDS]");
    }
    const wchar_t* title = argv[1];
    const DWORD seconds = argc >= 3 ? static_cast<DWORD>(wcstoul(argv[2], nullptr, 0)) : 30;

    const DWORD start = GetTickCount();
    HWND dialog = nullptr;
    for (;;) {
        dialog = FindWindowW(L"#32770", title);
        if (dialog != nullptr && IsWindowVisible(dialog)) {
            break;
        }
        if (GetTickCount() - start > seconds * 1000) {
            fprintf(stderr, "wintext: no visible dialog with that title\n");
            return 1;
        }
        Sleep(e2e::kPollMilliseconds);
    }

    fputs("title=", stdout);
    PrintText(dialog);
    RECT window = {};
    GetWindowRect(dialog, &window);
    printf("\nrect=%ld,%ld,%ld,%ld\n", window.left, window.top, window.right, window.bottom);
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof(gui);
    const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    const bool haveFocus = GetGUIThreadInfo(thread, &gui) && gui.hwndFocus != nullptr &&
                           GetParent(gui.hwndFocus) == dialog;
    printf("focus=%d\n", haveFocus ? GetDlgCtrlID(gui.hwndFocus) : 0);
    EnumChildWindows(dialog, PrintChild, reinterpret_cast<LPARAM>(dialog));
    fflush(stdout);
    return 0;
}
