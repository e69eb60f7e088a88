// press_button.exe: answers a dialog of another program the way a user clicking one of its
// buttons would, for the tests that run under Wine's null graphics driver, where no key or click
// can be sent.
//
//   press_button.exe TITLE CONTROL [SECONDS] [TEXTCONTROL]
//
// Waits (default 30 seconds) for a dialog window (class "#32770") whose title is exactly TITLE
// and whose button CONTROL exists and is enabled, then prints as UTF-8, one "name=value" line
// each:
//   title=<the dialog's title>
//   text=<the text of control TEXTCONTROL, default 1043, the message box's text>
//   buttons=<the numbers of the visible buttons among 1098 and 1112 to 1117, comma-separated>
// and posts the dialog BN_CLICKED from CONTROL, as a click on it would. Exit 0 once posted, 1 if
// no such dialog appeared in time.
#include "helper_common.h"

#include <stdlib.h>

namespace {

// The message box's buttons: Abort, Retry, Ignore, Yes, No, OK, Cancel.
constexpr int kButtons[] = {1098, 1112, 1113, 1114, 1115, 1116, 1117};

void PrintControlText(const char* name, HWND control) {
    wchar_t text[2048];
    text[0] = L'\0';
    DWORD_PTR copied = 0;
    // WM_GETTEXT is carried across processes; a hung dialog must not hang the helper.
    if (control != nullptr) {
        SendMessageTimeoutW(control, WM_GETTEXT, sizeof(text) / sizeof(text[0]),
                            reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    }
    printf("%s=", name);
    e2e::PrintUtf8(text);
    fputs("\n", stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3 || argc > 5) {
        return e2e::Usage("press_button.exe TITLE CONTROL [SECONDS] [TEXTCONTROL]");
    }
    const wchar_t* title = argv[1];
    const int control = static_cast<int>(wcstol(argv[2], nullptr, 0));
    const DWORD seconds = argc >= 4 ? static_cast<DWORD>(wcstoul(argv[3], nullptr, 0)) : 30;
    const int textControl = argc >= 5 ? static_cast<int>(wcstol(argv[4], nullptr, 0)) : 1043;

    const DWORD start = GetTickCount();
    for (;;) {
        HWND dialog = FindWindowW(L"#32770", title);
        HWND button = dialog != nullptr ? GetDlgItem(dialog, control) : nullptr;
        if (button != nullptr && IsWindowEnabled(button)) {
            PrintControlText("title", dialog);
            PrintControlText("text", GetDlgItem(dialog, textControl));
            fputs("buttons=", stdout);
            const char* separator = "";
            for (int id : kButtons) {
                HWND candidate = GetDlgItem(dialog, id);
                if (candidate != nullptr && IsWindowVisible(candidate)) {
                    printf("%s%d", separator, id);
                    separator = ",";
                }
            }
            fputs("\n", stdout);
            fflush(stdout);
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            return 0;
        }
        if (GetTickCount() - start > seconds * 1000) {
            fprintf(stderr, "press_button: no dialog with that title and button %d\n", control);
            return 1;
        }
        Sleep(e2e::kPollMilliseconds);
    }
}
