// textwin.exe: shows narrow (ANSI code page) text the way the setup's windows do, for the screen
// tests: a borderless window at (100, 100) whose title is TITLE and whose white client area shows
// TITLE and each LINE in black, one row of 40 pixels each, starting at (10, 8).
//
// The arguments are turned into the ANSI code page's bytes (GBK under a Simplified Chinese
// system, Big5 under a Traditional Chinese one) and shown through CreateWindowExA and TextOutA,
// in a 24-pixel font of the code page's character set.
#include "helper_common.h"

#include <stdlib.h>

namespace {

constexpr int kRowHeight = 40;
constexpr int kMaxLines = 8;

char* g_lines[kMaxLines];
int g_lineCount = 0;
HFONT g_font = nullptr;

char* ToAnsi(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    char* bytes = static_cast<char*>(malloc(size > 0 ? size : 1));
    bytes[0] = '\0';
    if (size > 0) {
        WideCharToMultiByte(CP_ACP, 0, text, -1, bytes, size, nullptr, nullptr);
    }
    return bytes;
}

BYTE CharsetOfAnsiCodePage() {
    switch (GetACP()) {
        case 936:
            return GB2312_CHARSET;
        case 950:
            return CHINESEBIG5_CHARSET;
        default:
            return ANSI_CHARSET;
    }
}

LRESULT CALLBACK TextProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            HGDIOBJ oldFont = SelectObject(dc, g_font);
            SetTextColor(dc, RGB(0, 0, 0));
            SetBkMode(dc, TRANSPARENT);
            for (int i = 0; i < g_lineCount; ++i) {
                TextOutA(dc, 10, 8 + i * kRowHeight, g_lines[i],
                         static_cast<int>(strlen(g_lines[i])));
            }
            SelectObject(dc, oldFont);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2 || argc > kMaxLines + 1) {
        return e2e::Usage("textwin.exe TITLE [LINE...]  (at most 7 lines)");
    }
    for (int i = 1; i < argc; ++i) {
        g_lines[g_lineCount++] = ToAnsi(argv[i]);
    }
    g_font = CreateFontA(24, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, CharsetOfAnsiCodePage(),
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                         DEFAULT_PITCH, "Tahoma");

    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TextProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = "DUDiE2EText";
    if (!RegisterClassA(&windowClass)) {
        return 1;
    }
    HWND window =
        CreateWindowExA(0, windowClass.lpszClassName, g_lines[0], WS_POPUP | WS_VISIBLE, 100, 100,
                        600, 16 + g_lineCount * kRowHeight, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        fprintf(stderr, "textwin: CreateWindowEx failed, error %lu (no display?)\n",
                GetLastError());
        return 1;
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
    }
    return 0;
}
