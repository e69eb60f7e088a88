// watcher.exe: stands in for the cooperating program whose top-level window carries the marker
// 0xA5BAADEE in its user data and receives the setup's notice, message 0x04F0.
//
// Every 0x04F0 that arrives is appended to RECORDFILE as "0x04F0 <wParam> <lParam>" (decimal).
// So that the screen tests can check their mouse and keyboard, the window also appends
// "lbuttondown X Y", "lbuttonup X Y" (client coordinates) and "keydown 0xVK" for what it gets.
// RECORDFILE.ready holds "ready" once the marked window exists. The program ends by itself after
// SECONDS (default 120). A different MARKER (hexadecimal) makes a decoy window that the notice
// must pass over.
#include "helper_common.h"

#include <stdlib.h>

namespace {

constexpr UINT kWatcherNotice = WM_USER + 0xF0;  // 0x04F0
constexpr DWORD kDefaultMarker = 0xA5BAADEE;
constexpr UINT_PTR kLifetimeTimer = 1;

const wchar_t* g_recordFile = nullptr;

LRESULT CALLBACK WatcherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kWatcherNotice: {
            char line[96];
            snprintf(line, sizeof(line), "0x04F0 %llu %lld\r\n",
                     static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
            e2e::WriteText(g_recordFile, line, true);
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP: {
            char line[96];
            snprintf(line, sizeof(line), "%s %d %d\r\n",
                     message == WM_LBUTTONDOWN ? "lbuttondown" : "lbuttonup",
                     static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
            e2e::WriteText(g_recordFile, line, true);
            if (message == WM_LBUTTONDOWN) {
                SetCapture(window);
            } else {
                ReleaseCapture();
            }
            return 0;
        }
        case WM_KEYDOWN: {
            char line[64];
            snprintf(line, sizeof(line), "keydown 0x%02X\r\n", static_cast<unsigned>(wParam));
            e2e::WriteText(g_recordFile, line, true);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kLifetimeTimer) {
                DestroyWindow(window);
            }
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const char* usage = "watcher.exe RECORDFILE [SECONDS] [MARKER]";
    if (argc < 2 || argc > 4) {
        return e2e::Usage(usage);
    }
    g_recordFile = argv[1];
    unsigned long seconds = argc >= 3 ? wcstoul(argv[2], nullptr, 10) : 120;
    DWORD marker = argc >= 4 ? static_cast<DWORD>(wcstoul(argv[3], nullptr, 16)) : kDefaultMarker;
    if (seconds == 0) {
        return e2e::Usage(usage);
    }

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WatcherProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = CreateSolidBrush(RGB(0x20, 0x60, 0xC0));
    windowClass.lpszClassName = L"DUDiE2EWatcher";
    if (!RegisterClassW(&windowClass)) {
        fprintf(stderr, "watcher: RegisterClass failed, error %lu\n", GetLastError());
        return 1;
    }
    // The title names the marker so that a screen test can find a decoy and the real one apart.
    wchar_t title[64];
    _snwprintf(title, 63, L"DUDi e2e watcher %08lX", static_cast<unsigned long>(marker));
    title[63] = L'\0';
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, title, WS_POPUP | WS_VISIBLE, 40,
                                  40, 320, 120, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        fprintf(stderr, "watcher: CreateWindowEx failed, error %lu (no display?)\n",
                GetLastError());
        return 1;
    }
    // Zero-extended, as a 32-bit GWL_USERDATA of 0xA5BAADEE reads back through GetWindowLongPtr.
    SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(marker));
    SetTimer(window, kLifetimeTimer, static_cast<UINT>(seconds * 1000), nullptr);

    e2e::PathWithSuffix ready(g_recordFile, L".ready");
    if (!e2e::PublishText(ready.text, "ready")) {
        fprintf(stderr, "watcher: cannot write the ready file, error %lu\n", GetLastError());
        return 1;
    }

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
