/*
 * Resolves optional system library functions at run time and keeps the results in function-local
 * statics, so each lookup or registration happens once and later calls reuse the stored result,
 * null or failure included.
 */
#include "ui/system_library.h"

#include <commctrl.h>

#include "platform/os.h"
#include "platform/win32/os_win32.h"

namespace ui {

namespace {

FARPROC ProcOf(HMODULE module, const char* name) {
    // A library that failed to load yields null instead of a GetProcAddress call.
    return module ? GetProcAddress(module, name) : nullptr;
}

}  // namespace

TransparentBltFn TransparentBltProc() {
    static TransparentBltFn proc =
        os::ProcAs<TransparentBltFn>(ProcOf(LoadSystemLibrary("msimg32.dll"), "TransparentBlt"));
    return proc;
}

namespace {

bool RegisterCommonControls() {
    typedef BOOL(WINAPI * InitFn)(const INITCOMMONCONTROLSEX*);
    InitFn init =
        os::ProcAs<InitFn>(ProcOf(LoadSystemLibrary("comctl32.dll"), "InitCommonControlsEx"));
    if (!init)
        return false;
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    // Fails when the library or its entry point is missing, or when the call itself reports
    // failure.
    return init(&controls) != FALSE;
}

}  // namespace

void EnsureCommonControls() {
    static const bool registered = RegisterCommonControls();
    (void)registered;
}

}  // namespace ui
