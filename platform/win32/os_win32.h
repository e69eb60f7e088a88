// Pieces of the Windows binding that the process entry uses.
#pragma once

#include <windows.h>

namespace os {
namespace win32 {

// The message box the Windows binding shows for os::ShowMessage: the setup's
// own dialog, which the user interface hands in at start-up
// (ui/app_main.cpp), or a program's own (the test probe). Until one is
// handed in, a question takes its default button's answer, and the log says
// so.
typedef int (*MessageBoxFn)(HWND parent, const char* text, const char* caption, UINT style);
void UseMessageBox(MessageBoxFn show);

int ShowMessage(HWND parent, const char* text, const char* caption, UINT style);
int ShowMessageDefault(const char* text, UINT style);

}  // namespace win32
}  // namespace os

// Data execution prevention, which the image asks for (nxcompat), made
// permanent for a 32-bit process: nothing in it can turn it off later. A
// Windows without SetProcessDEPPolicy (found at run time), a system policy
// that is fixed and 64-bit processes (always protected) keep what they have.
void KeepDataExecutionPrevention();

// First thing at start (the process entry and the image's first TLS
// callback, platform/win32/process_entry.cpp): the elevated setup is often
// started from a Downloads folder, where anyone may have left a library with
// a system library's name. Restricts the library search path to the system
// directory (SetDefaultDllDirectories where Windows has it, else
// SetDllDirectoryA("")). Calls nothing but kernel32 and loads nothing, so it
// may run before the C runtime and inside the loader's TLS callbacks.
void RestrictLibrarySearch();

// The system's random generator, RtlGenRandom (advapi32's SystemFunction036).
// Windows 7 and later forward it to cryptbase.dll, which is no KnownDLL: that
// library is loaded here from the system directory by name, never found by a
// search, and the function taken from it; Windows without it (Vista) has the
// function in advapi32 itself. Null where neither has it. The process entry
// seeds the stack protector's guard with it, after restricting the search.
typedef BOOLEAN(WINAPI* SystemRandomFn)(PVOID buffer, ULONG size);
SystemRandomFn FindSystemRandom();

// Logs "setup crashed: ..." when the program dies of an exception nobody
// handles or of an abort (before Windows ends it as it would anyway).
void InstallCrashHandler();

// Loads a library of Windows from the system directory only: with
// LOAD_LIBRARY_SEARCH_SYSTEM32 where Windows has it, else by its full path
// there. The program imports only KnownDLLs; every other system library is
// loaded this way.
HMODULE LoadSystemLibrary(const char* name);
