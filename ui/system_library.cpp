#include "ui/system_library.h"

#include <commctrl.h>

#include <string>

namespace ui {

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32; older headers may lack the name.
const DWORD kSearchSystem32 = 0x00000800;

FARPROC ProcOf(HMODULE module, const char* name) {
    return module ? GetProcAddress(module, name) : nullptr;
}

template <typename Fn>
Fn ProcAs(FARPROC address) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

HMODULE LoadSystemLibrary(const char* name) {
    HMODULE module = LoadLibraryExA(name, nullptr, kSearchSystem32);
    if (module)
        return module;
    // Windows without the search flags answers ERROR_INVALID_PARAMETER:
    // name the file in the system directory instead.
    char folder[MAX_PATH + 1] = {0};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    std::string path(folder, length);
    if (path.back() != '\\')
        path += '\\';
    path += name;
    return LoadLibraryA(path.c_str());
}

TransparentBltFn TransparentBltProc() {
    static TransparentBltFn proc =
        ProcAs<TransparentBltFn>(ProcOf(LoadSystemLibrary("msimg32.dll"), "TransparentBlt"));
    return proc;
}

namespace {

bool RegisterCommonControls() {
    typedef BOOL(WINAPI * InitFn)(const INITCOMMONCONTROLSEX*);
    InitFn init = ProcAs<InitFn>(ProcOf(LoadSystemLibrary("comctl32.dll"), "InitCommonControlsEx"));
    if (!init)
        return false;
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
    return init(&controls) != FALSE;
}

}  // namespace

void EnsureCommonControls() {
    static const bool registered = RegisterCommonControls();
    (void)registered;
}

}  // namespace ui
