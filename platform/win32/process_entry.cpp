// The setup's first instructions, before the C runtime, its constructors
// and WinMain: the library search is restricted to the system directory, and
// only then is the stack protector's guard given its random value, from the
// system's generator loaded from the system directory.
//
// The guard and its failure handlers are the program's own, so that GCC's
// libssp, whose constructor seeds the guard with CryptAcquireContextA and
// CryptGenRandom, stays out of the image: Windows 7 and later forward those
// advapi32 functions to cryptsp.dll, which is no KnownDLL, so that importing
// them made the loader search for cryptsp.dll, the setup's own folder first
// (a teller's Downloads), before any code of the setup had run.
#include <windows.h>

#include <cstdint>

#include "platform/win32/os_win32.h"

extern "C" {

// Every function with a local array or a local whose address is taken copies
// this value into its frame on entry and compares it on return.
uintptr_t __stack_chk_guard;

// A frame's copy of the guard was overwritten: the stack is damaged, so
// nothing more is run on it. The invalid instruction ends the process; the
// crash handler logs "setup crashed: exception 0xC000001D" first.
[[noreturn]] void __stack_chk_fail() {
    __builtin_trap();
}

// A checked copy or format (_FORTIFY_SOURCE: libssp's __memcpy_chk,
// __snprintf_chk and their kin) would have written past its buffer.
[[noreturn]] void __chk_fail() {
    __builtin_trap();
}

int WinMainCRTStartup();
int SetupEntry();
void NTAPI SetupFirstTlsCallback(PVOID module, DWORD reason, PVOID reserved);

}  // extern "C"

// Windows calls an image's TLS callbacks before its entry point, the C
// runtime's among them (they prepare its thread-local destructors). This one
// is the first of the image's list (the linker sorts .CRT$XLB before the
// runtime's .CRT$XLC and .CRT$XLD), so the search is restricted before any
// other code of the image runs; the entry point restricts it again in case a
// loader ran no callback.
void NTAPI SetupFirstTlsCallback(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        RestrictLibrarySearch();
}

extern "C" {
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK setupTlsCallback =
    SetupFirstTlsCallback;
}

// The image's entry point (the linker's --entry). It carries no copy of the
// guard (no_stack_protector): the guard changes while it runs, which would
// fail its own check. The functions it calls return before the guard
// changes. It never returns: the C runtime ends the process with WinMain's
// exit code. On x86 Windows starts it on a stack aligned to 4 bytes only.
#ifdef _WIN64
#define SETUP_ENTRY_ATTRIBUTES __attribute__((no_stack_protector))
#else
#define SETUP_ENTRY_ATTRIBUTES __attribute__((no_stack_protector, force_align_arg_pointer))
#endif
extern "C" SETUP_ENTRY_ATTRIBUTES int SetupEntry() {
    RestrictLibrarySearch();
    uintptr_t guard = 0;
    SystemRandomFn generate = FindSystemRandom();
    if (!generate || !generate(&guard, sizeof guard) || guard == 0) {
        // No generator (no supported Windows lacks it): libssp's fallback,
        // the terminator canary, a zero, a line feed and 0xFF, bytes at which
        // string copies and reads stop.
        guard = static_cast<uintptr_t>(0xFF0A) << (8 * sizeof guard - 16);
    }
    __stack_chk_guard = guard;
    return WinMainCRTStartup();
}
