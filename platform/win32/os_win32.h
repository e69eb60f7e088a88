// Pieces of the Windows binding that the process entry uses.
#pragma once

#include <windows.h>

// First thing at start: the elevated setup is often started from a Downloads
// folder, where anyone may have left a library with a system library's name.
// Restricts the library search path to the system directory
// (SetDefaultDllDirectories where Windows has it, else SetDllDirectoryA("")).
void RestrictLibrarySearch();

// Loads a library of Windows from the system directory only: with
// LOAD_LIBRARY_SEARCH_SYSTEM32 where Windows has it, else by its full path
// there. The program imports only KnownDLLs; every other system library is
// loaded this way.
HMODULE LoadSystemLibrary(const char* name);
